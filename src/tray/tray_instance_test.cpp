// One tray per user session: a later start hands over to the first, a crashed tray leaves
// nothing in the way, and programs of different names keep apart.
#include "tray/tray_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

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
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_RUNTIME_DIR");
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
};

TEST_F(TrayInstanceTest, LaterStartAsksTheFirstToOpenItsMenu) {
    TrayInstance first(QStringLiteral("bipanel"));
    ASSERT_EQ(first.claim(), Role::First);
    first.serve();
    int opened = 0;
    QObject::connect(&first, &TrayInstance::openRequested, [&] { ++opened; });

    TrayInstance later(QStringLiteral("bipanel"));
    EXPECT_EQ(claimAside(later), Role::HandedOver);
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, 1);
    TrayInstance third(QStringLiteral("bipanel"));
    EXPECT_EQ(claimAside(third), Role::HandedOver);
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, 2);
}

TEST_F(TrayInstanceTest, ProgramsOfDifferentNamesKeepApart) {
    TrayInstance tray(QStringLiteral("bipanel"));
    TrayInstance demo(QStringLiteral("bipanel-demo"));
    EXPECT_EQ(tray.claim(), Role::First);
    EXPECT_EQ(demo.claim(), Role::First);
    EXPECT_NE(tray.socketPath(), demo.socketPath());
}

// A tray that crashed leaves its socket file, bound by nobody; its lock went with it.
TEST_F(TrayInstanceTest, SocketLeftByACrashIsReplaced) {
    const QString path = TrayInstance(QStringLiteral("bipanel")).socketPath();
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

}  // namespace
}  // namespace bipanel
