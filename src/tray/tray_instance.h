#pragma once
// One tray per user session. The first tray of a program holds a lock in the user's socket
// folder, or a private folder without one (tray_socket.h), and listens on a socket beside it; a
// later start of the same program without arguments asks it to open its menu and ends, and a
// command that changed the monitor asks it to refresh. The lock is the kernel's (flock), so a
// tray that crashed leaves nothing that blocks the next one: its socket file is replaced.
// Programs of different names (bipanel, bipanel-demo) keep apart.
//
// The socket serves few clients at a time, each for a short while: one that sends nothing is
// dropped after a deadline, and while all places are taken, or the process has no descriptor
// left, the tray stops accepting instead of spinning on a queue it cannot empty.

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;
class QTimer;

namespace bipanel {

class TrayFolder;

class TrayInstance : public QObject {
    Q_OBJECT

  public:
    enum class Role {
        First,       // no other tray: this one runs (and answers later starts once serving)
        HandedOver,  // another tray was asked to open its menu and said it would
        Silent,      // another tray holds the lock but did not answer in time
    };

    using Clock = std::chrono::steady_clock;
    struct Options {
        QString runtime;                          // the user's socket folder (userSocketFolder())
        QString shared = QStringLiteral("/tmp");  // where the private folder goes without one
        // How long a later start keeps asking a tray that holds the lock but does not listen
        // yet (it is starting), and how it waits between two tries. Injected in tests.
        std::chrono::milliseconds handOverBound{10000};
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        std::function<void(std::chrono::milliseconds)> sleep;  // a real sleep when empty
        // How long a client may take to send its request, and how many are served at once.
        std::chrono::milliseconds clientDeadline{2000};
        int clientCap = 8;
        // How long accepting pauses when the process has no descriptor left.
        std::chrono::milliseconds descriptorPause{1000};
    };

    // `program` names the files: "<program>-tray.lock" and "<program>-tray.socket".
    explicit TrayInstance(const QString& program, QObject* parent = nullptr);
    TrayInstance(const QString& program, Options options, QObject* parent = nullptr);
    ~TrayInstance() override;

    // The token a later start passes on with its request (openRequest() in tray_socket.h).
    void setActivationToken(std::string token) { activationToken_ = std::move(token); }

    // Takes the lock or asks the tray that holds it to open its menu. Plain system calls only,
    // so it may run before the application object exists. Where the folder cannot be used,
    // this tray runs alone (First) rather than not at all, and problem() says why.
    Role claim();
    // Answers later starts and commands from the event loop. After claim() returned First,
    // with an application object.
    void serve();

    // Why this tray does not answer later starts, one line; empty when it does or may.
    QString problem() const { return problem_; }

  signals:
    // A later start asked for the menu, passing on its launcher's token to bring a window
    // forward with (empty when it had none).
    void openRequested(const QString& activationToken);
    // A command changed the monitor.
    void refreshRequested();

  private:
    struct Client;

    void accept();
    void read(int client);
    void drop(int client);
    void pauseAccepting(bool paused);

    QString program_;
    Options options_;
    QString problem_;
    std::string activationToken_;
    std::unique_ptr<TrayFolder> folder_;
    int lock_ = -1;
    int listener_ = -1;
    std::string socketName_;
    QSocketNotifier* listening_ = nullptr;
    QTimer* resume_ = nullptr;
    std::map<int, std::unique_ptr<Client>> clients_;
};

}  // namespace bipanel
