#pragma once
// One tray per user session. The first tray of a program holds a lock in the user's runtime
// folder ($XDG_RUNTIME_DIR, else /tmp with the user id in the names) and listens on a socket
// beside it; a later start of the same program without arguments asks it to open its menu and
// ends. The lock is the kernel's (flock), so a tray that crashed leaves nothing that blocks the
// next one: its socket file is replaced. Programs of different names (bipanel, bipanel-demo)
// keep apart.

#include <QObject>
#include <QString>
#include <map>
#include <memory>

class QSocketNotifier;

namespace bipanel {

class TrayInstance : public QObject {
    Q_OBJECT

  public:
    enum class Role {
        First,       // no other tray: this one runs (and answers later starts once serving)
        HandedOver,  // another tray was asked to open its menu and said it would
        Silent,      // another tray holds the lock but did not answer in time
    };

    // `program` names the files: "<program>-tray.lock" and "<program>-tray.socket".
    explicit TrayInstance(const QString& program, QObject* parent = nullptr);
    ~TrayInstance() override;

    // Takes the lock or asks the tray that holds it to open its menu. Plain system calls only,
    // so it may run before the application object exists. Where the runtime folder cannot be
    // used, this tray runs alone (First) rather than not at all.
    Role claim();
    // Answers later starts from the event loop. After claim() returned First, with an
    // application object.
    void serve();

    QString socketPath() const { return socketPath_; }

  signals:
    // A later start asked for the menu.
    void openRequested();

  private:
    void accept();
    void answer(int client);

    QString lockPath_;
    QString socketPath_;
    int lock_ = -1;
    int listener_ = -1;
    QSocketNotifier* listening_ = nullptr;
    std::map<int, QSocketNotifier*> clients_;
};

}  // namespace bipanel
