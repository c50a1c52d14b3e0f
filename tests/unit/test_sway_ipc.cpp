// The client of sway's command socket, against a stand-in for sway that
// records what it is sent and answers as told.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "SwayIpc.h"
#include "TempDir.h"

namespace {

// Listens on a socket file; the one connection it takes gets the answers in
// order, one for each message it reads (an empty answer: the connection is
// closed).
class FakeSway {
 public:
  // events: sent, with their types, once every answer has gone.
  explicit FakeSway(std::vector<std::string> answers,
                    std::vector<std::pair<uint32_t, std::string>> events = {})
      : answers_(std::move(answers)), events_(std::move(events)) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening begins before the constructor returns, so a client can connect at once; its
    // connection waits in the backlog until Serve accepts it.
    EXPECT_EQ(listen(listener_, 1), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeSway() {
    // Joined before the listener closes, because Serve still uses it. Serve blocks in accept until
    // someone connects, so a test that builds a FakeSway has to connect to it.
    thread_.join();
    close(listener_);
  }
  const std::string& path() const { return path_; }
  // The payloads received, once the client closed.
  std::vector<std::string> Received() {
    // The join makes received_ readable without a lock. Serve keeps reading until the client
    // closes, so a test must reset its client before calling this or it waits forever.
    thread_.join();
    // A joined thread can't be joined again, so an empty one takes its place for the next join, in
    // the destructor or in a second call.
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  void Serve() {
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    for (const std::string& answer : answers_) {
      // The header is 14 bytes: 6 of magic, 4 of length and 4 of type. MSG_WAITALL keeps a header
      // that arrives in pieces from being taken as a short one.
      char header[14];
      if (recv(fd, header, sizeof header, MSG_WAITALL) != sizeof header) break;
      uint32_t length = 0, type = 0;
      // Copied with memcpy because offset 6 is not aligned for a uint32_t.
      std::memcpy(&length, header + 6, 4);
      std::memcpy(&type, header + 10, 4);
      std::string payload(length, '\0');
      if (length > 0 && recv(fd, payload.data(), length, MSG_WAITALL) != length) break;
      received_.push_back(payload);
      if (answer.empty()) {
        close(fd);
        return;
      }
      // An answer has the type of what it answers.
      std::string reply = xwin::SwayMessage(type, answer);
      // MSG_NOSIGNAL turns a client that has already hung up into a failed send; without it
      // SIGPIPE would end the test process.
      if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
        break;
    }
    for (const auto& [type, payload] : events_) {
      std::string event = xwin::SwayMessage(type, payload);
      if (send(fd, event.data(), event.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(event.size()))
        break;
    }
    char rest;
    // Holds the connection open until the client closes, so the client can read its events first.
    // Anything it still sends is discarded and not recorded.
    while (recv(fd, &rest, 1, 0) > 0) {
    }
    close(fd);
  }

  test_support::TempDir dir_{"skylume-sway"};
  // Initialised from dir_, so it has to be declared after it.
  std::string path_ = dir_ / "sway-ipc.sock";
  std::vector<std::string> answers_;
  std::vector<std::pair<uint32_t, std::string>> events_;
  std::vector<std::string> received_;
  int listener_ = -1;
  std::thread thread_;
};

TEST(SwayIpcTest, TheMessageIsTheMagicTheLengthTheTypeAndThePayload) {
  const std::string message = xwin::SwayMessage(0, "focus");
  ASSERT_EQ(message.size(), 14u + 5u);
  EXPECT_EQ(message.substr(0, 6), "i3-ipc");
  // Starts at 7 so that the 0 expected below can only have come from the message.
  uint32_t length = 0, type = 7;
  std::memcpy(&length, message.data() + 6, 4);
  std::memcpy(&type, message.data() + 10, 4);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(message.substr(14), "focus");
}

TEST(SwayIpcTest, EveryCommandMustHaveSucceeded) {
  // The fourth answer has "success": true only inside its error text, so searching for those words
  // alone would pass it wrongly. An empty list and an empty answer both count as failure.
  struct Case {
    const char* answer;
    bool succeeded;
  } cases[] = {
      {R"([ { "success": true } ])", true},
      {R"([{"success":true},{"success":true}])", true},
      {R"([ { "success": true }, { "success": false, "error": "No matching node." } ])", false},
      {R"([ { "success": false, "parse_error": true, "error": "\"success\": true" } ])", false},
      {R"([ ])", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(xwin::SwayCommandsSucceeded(c.answer), c.succeeded) << c.answer;
}

TEST(SwayIpcTest, PlaceAndFocusNameTheWindowAndSayWhatSwayAnswered) {
  // Place sends its three commands as one message and gets three results in one answer, so two
  // answers serve the two calls.
  FakeSway sway({R"([{"success":true},{"success":true},{"success":true}])",
                 R"([{"success":false,"error":"No matching node."}])"});
  auto ipc = xwin::SwayIpc::Connect(sway.path());
  ASSERT_TRUE(ipc);
  EXPECT_TRUE(ipc->Place(0x600001, -20, 30));
  EXPECT_FALSE(ipc->Focus(0x600001));
  ipc.reset();
  // sway is given the id in decimal: 0x600001 is 6 * 1048576 + 1 = 6291457. The negative x keeps
  // its sign.
  EXPECT_EQ(sway.Received(),
            (std::vector<std::string>{
                "[id=6291457] floating enable, border none, move absolute position -20 30",
                "[id=6291457] focus"}));
}

TEST(SwayIpcTest, AStreamThatBreaksIsGivenUp) {
  FakeSway sway({""});  // reads one message and hangs up
  auto ipc = xwin::SwayIpc::Connect(sway.path());
  ASSERT_TRUE(ipc);
  EXPECT_FALSE(ipc->Focus(1));
  EXPECT_FALSE(ipc->Focus(1));  // nothing more is sent
  ipc.reset();
  // Only the first Focus reached the socket; the second failed without sending, since the stream
  // had already broken.
  EXPECT_EQ(sway.Received().size(), 1u);
}

TEST(SwayIpcTest, MovingToTheOwnersWorkspaceMarksTheOwnerAndMovesToTheMark) {
  FakeSway sway({R"([{"success":true},{"success":true}])"});
  auto ipc = xwin::SwayIpc::Connect(sway.path());
  ASSERT_TRUE(ipc);
  // The first id is the window to move, the second its owner. The mark goes on the owner but
  // carries the moved window's id, and both commands travel in one message.
  EXPECT_TRUE(ipc->MoveToWorkspaceOf(10485763, 6291457));
  ipc.reset();
  EXPECT_EQ(sway.Received(), (std::vector<std::string>{
                                 "[id=6291457] mark --add skylume-10485763; [id=10485763] move "
                                 "container to mark skylume-10485763"}));
}

TEST(SwayIpcTest, ASubscribedConnectionGivesTheEventsAndSkipsOtherReplies) {
  // In this protocol the high bit of the type sets an event apart from a reply; the low bits say
  // which event it is.
  const uint32_t kWindowEvent = 0x80000003u;
  // The first answer is for Subscribe. The type 0 reply that follows is no event, so NextEvent has
  // to pass over it to reach the move.
  FakeSway sway({R"({"success": true})"},
                {{0, R"([{"success":true}])"},
                 {kWindowEvent, R"({"change": "move", "container": {"window": 6291457}})"}});
  auto ipc = xwin::SwayIpc::Connect(sway.path());
  ASSERT_TRUE(ipc);
  ASSERT_TRUE(ipc->Subscribe(R"(["window"])"));
  std::string event;
  ASSERT_TRUE(ipc->NextEvent(event));
  EXPECT_TRUE(xwin::SwayEventMovedWindow(event, 6291457));
  ipc.reset();
  EXPECT_EQ(sway.Received(), (std::vector<std::string>{R"(["window"])"}));
}

TEST(SwayIpcTest, AMoveEventIsTheWindowsOwnOnly) {
  // 62914571 begins with the digits of 6291457, so a match on the leading digits alone would
  // wrongly accept it. The focus row has the right window but the wrong change.
  struct Case {
    const char* event;
    bool moved;
  } cases[] = {
      {R"({"change": "move", "container": {"id": 7, "window": 6291457, "nodes": []}})", true},
      {R"({"change":"move","container":{"window":6291457}})", true},
      {R"({"change": "focus", "container": {"window": 6291457}})", false},
      {R"({"change": "move", "container": {"window": 62914571}})", false},
      {R"({"change": "move", "container": {"window": 10485763}})", false},
      {R"({"change": "move", "container": {"window": null}})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xwin::SwayEventMovedWindow(c.event, 6291457), c.moved) << c.event;
  }
}

TEST(SwayIpcTest, NoSocketNoClient) {
  test_support::TempDir dir("skylume-sway");
  EXPECT_FALSE(xwin::SwayIpc::Connect(dir / "none.sock"));
  // 200 characters do not fit in sun_path, which holds 108 bytes on Linux, so Connect must refuse
  // the path and not cut it short.
  EXPECT_FALSE(xwin::SwayIpc::Connect(std::string(200, 'x')));
}

}  // namespace
