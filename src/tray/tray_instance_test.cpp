// One tray per user session: a later start hands over to the first (also while the first is
// still starting), a crashed tray leaves nothing in the way, programs of different names keep
// apart, commands' changes reach the tray, and the folder it all lives in is the user's own.
// Between real processes: tests/tray_instance/tray_instance_process_test.sh.
#include "tray/tray_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/local_socket.h"
#include "tray/tray_socket.h"

namespace bipanel {
namespace {

namespace fs = std::filesystem;
using Role = TrayInstance::Role;

class TrayInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bipanel-runtime-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        runtime_ = pattern;
        if (const char* before = std::getenv(kUserSocketFolderVariable)) {
            before_ = before;
        }
        ::setenv(kUserSocketFolderVariable, runtime_.c_str(), 1);
    }
    void TearDown() override {
        if (before_) {
            ::setenv(kUserSocketFolderVariable, before_->c_str(), 1);
        } else {
            ::unsetenv(kUserSocketFolderVariable);
        }
        fs::remove_all(runtime_);
    }

    // Claims on another thread while this one runs the event loop, as a second program would
    // while the first answers from its own loop.
    static Role claimAside(TrayInstance& later) {
        std::future<Role> role = std::async(std::launch::async, [&] { return later.claim(); });
        while (role.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            QCoreApplication::processEvents();
        }
        return role.get();
    }

    int argc_ = 1;
    char name_[8] = "bipanel";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
    std::string runtime_;
    std::optional<std::string> before_;  // the socket folder's variable before the test
};

// Each later start's request arrives with the token its launcher gave it, if any.
TEST_F(TrayInstanceTest, LaterStartAsksTheFirstToOpenItsMenu) {
    TrayInstance first(QStringLiteral("bipanel"));
    ASSERT_EQ(first.claim(), Role::First);
    first.serve();
    QStringList tokens;
    QObject::connect(&first, &TrayInstance::openRequested,
                     [&](const QString& token) { tokens << token; });

    TrayInstance later(QStringLiteral("bipanel"));
    EXPECT_EQ(claimAside(later), Role::HandedOver);
    QCoreApplication::processEvents();
    EXPECT_EQ(tokens, QStringList{QString()});
    const std::string longest(kLongestActivationToken, 'f');
    for (const std::string& token :
         {std::string("gnome-shell/bipanel/2179-6-host_TIME8642"), longest}) {
        TrayInstance next(QStringLiteral("bipanel"));
        next.setActivationToken(token);
        EXPECT_EQ(claimAside(next), Role::HandedOver);
        QCoreApplication::processEvents();
        EXPECT_EQ(tokens.back().toStdString(), token);
    }
    EXPECT_EQ(tokens.size(), 3);
}

// A token goes with the request only when a request can carry it; the tray takes nothing else
// for an open request.
TEST(OpenRequest, CarriesOnlyAVisibleTokenOfBoundedLength) {
    const struct {
        std::string token;
        std::string request;
    } sent[] = {
        {"", "open"},
        {"7f3a9c", "open 7f3a9c"},
        {"kwin-4/app", "open kwin-4/app"},
        {"two words", "open"},
        {"line\nrefresh", "open"},
        {std::string(kLongestActivationToken + 1, 'a'), "open"},
        {"caf\xc3\xa9", "open"},
    };
    for (const auto& c : sent) {
        EXPECT_EQ(openRequest(c.token), c.request) << c.token;
        EXPECT_EQ(openRequestToken(openRequest(c.token)), c.request == "open" ? "" : c.token);
    }
    for (const char* other : {"refresh", "opens", "open ", "open  x", "open x y", "OPEN"}) {
        EXPECT_EQ(openRequestToken(other), std::nullopt) << other;
    }
}

TEST_F(TrayInstanceTest, ProgramsOfDifferentNamesKeepApart) {
    TrayInstance tray(QStringLiteral("bipanel"));
    TrayInstance demo(QStringLiteral("bipanel-demo"));
    EXPECT_EQ(tray.claim(), Role::First);
    EXPECT_EQ(demo.claim(), Role::First);
    EXPECT_TRUE(fs::is_socket(runtime_ + "/bipanel-tray.socket"));
    EXPECT_TRUE(fs::is_socket(runtime_ + "/bipanel-demo-tray.socket"));
}

// A tray that crashed leaves its socket file, bound by nobody; its lock went with it.
TEST_F(TrayInstanceTest, SocketLeftByACrashIsReplaced) {
    const QString path = QString::fromStdString(runtime_) + QStringLiteral("/bipanel-tray.socket");
    {
        const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        std::copy(bytes.begin(), bytes.end(), address.sun_path);
        ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(dead);
    }
    ASSERT_TRUE(QFile::exists(path));

    TrayInstance next(QStringLiteral("bipanel"));
    ASSERT_EQ(next.claim(), Role::First);
    next.serve();
    int opened = 0;
    QObject::connect(&next, &TrayInstance::openRequested, [&] { ++opened; });
    TrayInstance later(QStringLiteral("bipanel"));
    EXPECT_EQ(claimAside(later), Role::HandedOver);
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, 1);
}

// When the first tray has ended, the next start is the first again.
TEST_F(TrayInstanceTest, NextStartAfterTheFirstEndedRuns) {
    {
        TrayInstance first(QStringLiteral("bipanel"));
        ASSERT_EQ(first.claim(), Role::First);
        first.serve();
    }
    TrayInstance next(QStringLiteral("bipanel"));
    EXPECT_EQ(next.claim(), Role::First);
}

// A command that changed the monitor asks the tray to refresh; the tray does not open its menu.
TEST_F(TrayInstanceTest, CommandsChangeAsksTheTrayToRefresh) {
    TrayInstance first(QStringLiteral("bipanel"));
    ASSERT_EQ(first.claim(), Role::First);
    first.serve();
    int opened = 0;
    int refreshed = 0;
    QObject::connect(&first, &TrayInstance::openRequested, [&] { ++opened; });
    QObject::connect(&first, &TrayInstance::refreshRequested, [&] { ++refreshed; });

    std::future<void> told = std::async(std::launch::async, [] { askTrayToRefresh("bipanel"); });
    while (told.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(opened, 0);
    askTrayToRefresh("bipanel-demo");  // nobody's: returns at once
    EXPECT_EQ(refreshed, 1);
}

// A first tray that holds the lock but does not listen yet is starting: a later start asks again
// until it listens, within a bound kept on the injected clock.
class TrayHandOverTest : public TrayInstanceTest {
  protected:
    void SetUp() override {
        TrayInstanceTest::SetUp();
        held_ =
            ::open((runtime_ + "/bipanel-tray.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(::flock(held_, LOCK_EX), 0);  // the first start, between its lock and listen()
    }
    void TearDown() override {
        if (answering_.joinable()) {
            answering_.join();
        }
        ::close(listening_);
        ::close(held_);
        TrayInstanceTest::TearDown();
    }

    TrayInstance::Options options() {
        TrayInstance::Options options;
        options.runtime = QString::fromStdString(runtime_);
        options.now = [this] { return now_; };
        options.sleep = [this](std::chrono::milliseconds pause) {
            now_ += pause;
            ++sleeps_;
            if (sleeps_ == listensAfter_) {
                listen();
            }
        };
        return options;
    }

    // The first start gets to listen(), and answers one request.
    void listen() {
        listening_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = runtime_ + "/bipanel-tray.socket";
        std::copy(path.begin(), path.end(), address.sun_path);
        ASSERT_EQ(::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listening_, 1), 0);
        answering_ = std::thread([fd = listening_] {
            const int client = ::accept(fd, nullptr, nullptr);
            char request[16] = {};
            (void)::recv(client, request, sizeof request, 0);
            (void)sendLocal(client, "ok\n", 3);
            ::close(client);
        });
    }

    int held_ = -1;
    int listening_ = -1;
    std::thread answering_;
    TrayInstance::Clock::time_point now_{};
    int sleeps_ = 0;
    int listensAfter_ = 0;
};

TEST_F(TrayHandOverTest, AsksAgainUntilTheStartingTrayListens) {
    listensAfter_ = 3;
    TrayInstance later(QStringLiteral("bipanel"), options());
    EXPECT_EQ(later.claim(), Role::HandedOver);
    EXPECT_EQ(sleeps_, 3);
}

TEST_F(TrayHandOverTest, GivesUpAtTheBoundWhenItNeverListens) {
    TrayInstance::Options bounded = options();
    bounded.handOverBound = std::chrono::milliseconds(2000);
    TrayInstance later(QStringLiteral("bipanel"), bounded);
    EXPECT_EQ(later.claim(), Role::Silent);
    EXPECT_GE(now_ - TrayInstance::Clock::time_point{}, std::chrono::milliseconds(2000));
    EXPECT_LE(now_ - TrayInstance::Clock::time_point{}, std::chrono::milliseconds(2100));
}

// A tray that holds the lock and takes the connection but does not answer within the bound is a
// tray all the same (a busy or stuck one): the later start stays silent and leaves its socket.
TEST_F(TrayHandOverTest, TrayThatDoesNotAnswerIsNotReplaced) {
    listening_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = runtime_ + "/bipanel-tray.socket";
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening_, 4), 0);  // takes connections, never answers
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    TrayInstance::Options bounded = options();
    bounded.handOverBound = std::chrono::milliseconds(0);
    TrayInstance later(QStringLiteral("bipanel"), bounded);
    EXPECT_EQ(later.claim(), Role::Silent);
    later.serve();

    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the silent tray's socket was replaced";
}

// With no descriptor left the tray stops accepting for a pause, then tries again by itself: a
// request that waited is served once descriptors are free, though no client left meanwhile.
TEST_F(TrayInstanceTest, AcceptsAgainAfterDescriptorsRanOut) {
    TrayInstance::Options options;
    options.runtime = QString::fromStdString(runtime_);
    options.descriptorPause = std::chrono::milliseconds(0);
    TrayInstance tray(QStringLiteral("bipanel"), options);
    ASSERT_EQ(tray.claim(), Role::First);
    tray.serve();
    int refreshed = 0;
    QObject::connect(&tray, &TrayInstance::refreshRequested, [&] { ++refreshed; });
    // One request while descriptors are plenty: a sanitizer's first checks may take one.
    std::future<void> told = std::async(std::launch::async, [] { askTrayToRefresh("bipanel"); });
    while (told.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(refreshed, 1);

    const TrayFolder folder(runtime_, "/nonexistent", false, traySocketName("bipanel"));
    const std::optional<sockaddr_un> address = folder.address(traySocketName("bipanel"));
    ASSERT_TRUE(address);
    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    const int lowestFree = ::fcntl(client, F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const rlimit none{static_cast<rlim_t>(lowestFree), saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);

    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
    ASSERT_EQ(sendLocal(client, "refresh\n", 8), 8);
    for (int turn = 0; turn < 20; ++turn) {
        QCoreApplication::processEvents();
    }
    const int whileOut = refreshed;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(whileOut, 1) << "served with no descriptor to spare";
    for (int turn = 0; turn < 1000 && refreshed < 2; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(refreshed, 2) << "the tray did not accept again once descriptors were free";
    ::close(client);
}

// The lock file is never opened through a symbolic link: the tray runs alone and says why, and
// the link's target is not made.
TEST_F(TrayInstanceTest, LockIsNeverOpenedThroughALink) {
    const std::string target = runtime_ + "/elsewhere";
    ASSERT_EQ(::symlink(target.c_str(), (runtime_ + "/bipanel-tray.lock").c_str()), 0);
    TrayInstance tray(QStringLiteral("bipanel"));
    EXPECT_EQ(tray.claim(), Role::First);
    EXPECT_FALSE(tray.problem().isEmpty());
    EXPECT_FALSE(fs::exists(target));
}

// Which folders the tray takes: its own, private, real folder, whatever its depth.
TEST_F(TrayInstanceTest, FolderIsTheUsersOwnAndPrivate) {
    const std::string shared = runtime_ + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    ::chmod(shared.c_str(), 01777);
    const std::string priv = shared + "/bipanel-" + std::to_string(::getuid());
    const std::string kSocket = traySocketName("bipanel");
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* refusal;  // nothing when the folder is taken
    };
    const std::vector<Case> cases = {
        {"made when missing", [] {}, nullptr},
        {"already ours", [&] { ::mkdir(priv.c_str(), 0700); }, nullptr},
        {"open to others", [&] { ::mkdir(priv.c_str(), 0700), ::chmod(priv.c_str(), 0777); },
         "other users may write in it"},
        {"a link to ours",
         [&] {
             ::mkdir((shared + "/ours").c_str(), 0700);
             ASSERT_EQ(::symlink("ours", priv.c_str()), 0);
         },
         "not a folder of its own"},
        {"a file", [&] { ::close(::open(priv.c_str(), O_CREAT | O_WRONLY, 0600)); },
         "not a folder of its own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(priv);
        fs::remove_all(shared + "/ours");
        c.make();
        const TrayFolder folder("", shared, true, kSocket);
        EXPECT_EQ(folder.usable(), c.refusal == nullptr);
        if (c.refusal) {
            EXPECT_NE(folder.problem().find(c.refusal), std::string::npos) << folder.problem();
            EXPECT_NE(folder.problem().find(priv), std::string::npos) << folder.problem();
        } else {
            struct stat made {};
            ASSERT_EQ(::lstat(priv.c_str(), &made), 0);
            EXPECT_TRUE(S_ISDIR(made.st_mode));
            EXPECT_EQ(made.st_mode & 0777, 0700U);
        }
    }
    // A command only looks: it makes nothing.
    fs::remove_all(priv);
    const TrayFolder looked("", shared, false, kSocket);
    EXPECT_FALSE(looked.usable());
    EXPECT_TRUE(looked.problem().empty());
    EXPECT_FALSE(fs::exists(priv));
    // A runtime folder others may write in is refused too.
    ::chmod(runtime_.c_str(), 0777);
    EXPECT_FALSE(TrayFolder(runtime_, shared, true, kSocket).usable());
    ::chmod(runtime_.c_str(), 0700);
}

// However deep the socket folder, one tray hands over to the next start and hears commands.
// Linux names the folder by its descriptor; macOS, where the socket's path would not fit an
// address, takes the private folder instead.
TEST_F(TrayInstanceTest, DeepSocketFolderKeepsOneTray) {
    const std::string deep = runtime_ + "/" + std::string(100, 'a') + "/" + std::string(100, 'b');
    fs::create_directories(deep);
    // Where /tmp's private folder would go, as short as /tmp's: under the runtime folder, a
    // Mac's temporary folder, its socket's path would not fit either.
    std::string shared = "/tmp/bipanel-shared-XXXXXX";
    ASSERT_NE(::mkdtemp(shared.data()), nullptr);
    const struct Remove {
        const std::string& folder;
        ~Remove() { fs::remove_all(folder); }
    } removeShared{shared};
    const std::string socket = traySocketName("bipanel");
    TrayInstance::Options options;
    options.runtime = QString::fromStdString(deep);
    options.shared = QString::fromStdString(shared);
    TrayInstance first(QStringLiteral("bipanel"), options);
    ASSERT_EQ(first.claim(), Role::First);
    EXPECT_TRUE(first.problem().isEmpty()) << first.problem().toStdString();
    first.serve();
#ifdef __APPLE__
    const std::string where = shared + "/bipanel-" + std::to_string(::getuid());
#else
    const std::string where = deep;
#endif
    EXPECT_TRUE(fs::is_socket(where + "/" + socket));
    const TrayFolder looked(deep, shared, false, socket);
    EXPECT_EQ(looked.path(), where);
    ASSERT_TRUE(looked.address(socket));
    TrayInstance later(QStringLiteral("bipanel"), options);
    EXPECT_EQ(claimAside(later), Role::HandedOver);

    int refreshed = 0;
    QObject::connect(&first, &TrayInstance::refreshRequested, [&] { ++refreshed; });
    std::future<TrayAnswer> told = std::async(std::launch::async, [&] {
        return askTray(*looked.address(socket), kRefreshRequest, std::chrono::seconds(30));
    });
    while (told.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(told.get(), TrayAnswer::Yes);
    EXPECT_EQ(refreshed, 1);
}

}  // namespace
}  // namespace bipanel
