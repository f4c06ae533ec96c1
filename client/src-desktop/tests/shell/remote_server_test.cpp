#include "shell/remote_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dispatch/dispatcher.hpp"
#include "json/writer.hpp"
#include "logging/logging.hpp"
#include "shell/desktop_host.hpp"
#include "support/temp_dir.hpp"

// The remote-control server's real port, 64449. Each test moves its process into a network
// namespace of its own first, so that no other program on the machine (another engineer's run
// included) can hold the port, and nothing here can take it from them; it moves back at its end.
namespace quill::desktop {
namespace {

bool enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  return std::system("ip link set lo up") == 0;
}

// The network namespace the thread is in when it is made, entered again when it goes.
class NetworkReturn {
 public:
  NetworkReturn() : fd_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {}
  ~NetworkReturn() {
    if (fd_ < 0) return;
    EXPECT_EQ(::setns(fd_, CLONE_NEWNET), 0);
    ::close(fd_);
  }
  NetworkReturn(const NetworkReturn&) = delete;
  NetworkReturn& operator=(const NetworkReturn&) = delete;

 private:
  int fd_;
};

// Holds 0.0.0.0:64449 as another program would.
class PortHolder {
 public:
  PortHolder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server::REMOTE_CONTROL_PORT);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class RemoteServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!enter_private_network()) GTEST_SKIP() << "needs a network namespace of its own (root)";
    init_logging_at(dir_ / "quillborant.log", nullptr);
  }
  void TearDown() override { end_logging(); }
  NetworkReturn network_return_;
  api::ApiState api_ = api::new_api_state(nullptr);
  server::EventBus bus_ = server::EventBus::create();
  std::unique_ptr<api::Dispatcher> dispatcher_ = api::Dispatcher::create();
  test::TempDir dir_;
};

TEST_F(RemoteServerTest, TakenPortLeavesTheInformationEmptyAndIsLogged) {
  PortHolder holder;
  ASSERT_TRUE(holder.bound());
  RemoteServer remote(api_, bus_, "0123456789abcdef0123456789abcdef");

  const auto error = start_remote_control_server(remote, *dispatcher_);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("cannot listen on port 64449: ", 0), 0u) << *error;
  EXPECT_EQ(json::to_text(remote_control_info(remote)), R"({"qrSvg":null,"url":null})");
  EXPECT_NE(read_file(dir_ / "quillborant.log")
                .find("failed to start remote control error=cannot listen on port 64449: "),
            std::string::npos);
}

TEST_F(RemoteServerTest, ServingServerGivesThePairingLink) {
  // A LAN address for this namespace alone; nothing is ever sent to it.
  ASSERT_EQ(std::system("ip addr add 10.77.0.1/32 dev lo && ip route add default dev lo src "
                        "10.77.0.1"),
            0);
  RemoteServer remote(api_, bus_, "0123456789abcdef0123456789abcdef");
  // Asked before the server is up, the link is there already.
  EXPECT_EQ(remote_control_info(remote).find("url")->as_string(),
            "http://10.77.0.1:64449/q?t=0123456789abcdef0123456789abcdef");

  EXPECT_EQ(start_remote_control_server(remote, *dispatcher_), std::nullopt);
  EXPECT_EQ(start_remote_control_server(remote, *dispatcher_), std::nullopt);  // once only
  const json::Value info = remote_control_info(remote);
  EXPECT_EQ(info.find("url")->as_string(),
            "http://10.77.0.1:64449/q?t=0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(info.find("qrSvg")->as_string().starts_with("<svg"));
  EXPECT_NE(
      read_file(dir_ / "quillborant.log").find("remote control listening address=0.0.0.0:64449"),
      std::string::npos);
}

}  // namespace
}  // namespace quill::desktop
