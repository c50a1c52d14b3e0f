// The game double's tunnel peer: policy parsing, the socket directory's
// safety checks, and every policy over a real connection through
// TunnelLibrary and the stand-in library.
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "GRef.h"
#include "TunnelPeer.h"
#include "UserDirectory.h"
#include "test_tunnel_support.h"

namespace {

using tunnel_test::Bytes;
using tunnel_test::Inbox;
using tunnel_test::TempDir;
using tunnel_test::TunnelClient;
using tunnel_test::WireFrame;
using Kind = TunnelPolicy::Kind;

// The process id keeps test programs that run at the same time apart, and the counter keeps ids
// within one process apart: process 4242 would get "4242-0", then "4242-1".
std::string UniqueTunnelId() {
  static std::atomic<int> counter{0};
  return std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. On
// a parse failure the test is marked failed and goes on with a default policy, so the empty
// optional is not dereferenced.
TunnelPolicy Policy(const std::string& text) {
  const PolicyParseResult parsed = ParseTunnelPolicy(text);
  EXPECT_TRUE(parsed.policy.has_value()) << text << ": " << parsed.error;
  return parsed.policy.value_or(TunnelPolicy{});
}

// What the peer reports through its observers.
class PeerLog {
 public:
  // The returned function holds a pointer to this log, so the log has to outlive the peer that
  // calls it.
  PeerFrameObserver Received() {
    return [this](const PeerFrame& frame) { Add(received_, frame); };
  }
  PeerFrameObserver Sent() {
    return [this](const PeerFrame& frame) { Add(sent_, frame); };
  }

  // Returns all frames recorded since the last Clear, not just new ones, and possibly fewer than
  // asked for after a timeout. Callers therefore check the size before they index.
  std::vector<PeerFrame> WaitReceived(size_t count) { return Wait(received_, count); }
  std::vector<PeerFrame> WaitSent(size_t count) { return Wait(sent_, count); }
  // Used between the cases of a loop, after the peer has stopped, so that a late frame of one case
  // is not counted in the next.
  void Clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
    sent_.clear();
  }

  // Does not wait. The result is a final count only once the peer has been stopped; before that it
  // is a snapshot.
  std::vector<PeerFrame> SentSoFar() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  // The list is passed by reference and touched only under the lock. Notifying after the inner
  // block releases the mutex means a woken waiter does not run straight into a held lock.
  void Add(std::vector<PeerFrame>& to, const PeerFrame& frame) {
    {
      std::lock_guard lock(mutex_);
      to.push_back(frame);
    }
    // Both lists share one condition variable, so waiters are all woken and each checks its own
    // list again.
    changed_.notify_all();
  }

  std::vector<PeerFrame> Wait(std::vector<PeerFrame>& from, size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate covers frames that arrived before the wait began, wakeups meant for the other
    // list and spurious ones. The wait's result is dropped: after ten seconds the short list goes
    // back and the caller's size check fails.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return from.size() >= count; });
    // The copy is made while the lock is still held, so an observer cannot grow the list
    // meanwhile.
    return from;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PeerFrame> received_;
  std::vector<PeerFrame> sent_;
};

// Parsing and describing must be inverse for these spellings. The numeric cases include the
// accepted limits, 0 and 3600000 for delay and 1 and 100000 for shuffle, and "fixed:" with no
// digits is a valid empty reply.
TEST(TunnelPolicyTest, AcceptsEveryPolicyAndDescribesItBack) {
  // A real directory is needed, because a dir policy is refused at parse time when its path does
  // not exist.
  const TempDir replies;
  struct Case {
    std::string text;
    Kind kind;
  };
  const Case cases[] = {
      {"echo", Kind::kEcho},
      {"never", Kind::kNever},
      {"empty", Kind::kEmpty},
      {"wrongtype", Kind::kWrongType},
      {"duplicate", Kind::kDuplicate},
      {"short", Kind::kShort},
      {"fixed:", Kind::kFixed},
      {"fixed:00ff10", Kind::kFixed},
      {"delay:0", Kind::kDelay},
      {"delay:3600000", Kind::kDelay},
      {"shuffle:1", Kind::kShuffle},
      {"shuffle:100000", Kind::kShuffle},
      {"dir:" + replies.path(), Kind::kDir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PolicyParseResult parsed = ParseTunnelPolicy(c.text);
    ASSERT_TRUE(parsed.policy.has_value()) << parsed.error;
    EXPECT_EQ(parsed.policy->kind, c.kind);
    EXPECT_EQ(DescribeTunnelPolicy(*parsed.policy), c.text);
  }
}

TEST(TunnelPolicyTest, ReadsArguments) {
  EXPECT_EQ(Policy("fixed:00Ff7a").fixed, (std::vector<uint8_t>{0x00, 0xFF, 0x7A}));
  EXPECT_EQ(Policy("delay:250").delayMs, 250u);
  EXPECT_EQ(Policy("shuffle:7").shuffleCount, 7u);
  // Hex digits are read in either case but described in lower case, so the round trip normalizes
  // the text rather than keeping it as typed.
  EXPECT_EQ(DescribeTunnelPolicy(Policy("fixed:00Ff7a")), "fixed:00ff7a");
}

// A policy without an argument refuses even a bare colon ("never:"), numbers take no sign or
// fraction, and 3600001 and 100001 lie one past their limits. Case and leading blanks matter too.
TEST(TunnelPolicyTest, RejectsMalformedPoliciesWithAReason) {
  const TempDir replies;
  const std::string file = replies.path() + "/file";
  // The temporary stream is closed at the end of this statement, so the file exists before "dir:"
  // is tried on it and refused for not being a directory.
  std::ofstream(file) << "x";
  const std::string cases[] = {"",
                               "ECHO",
                               "echo:1",
                               "never:",
                               "fixed",
                               "fixed:0",
                               "fixed:zz",
                               "fixed:0x00",
                               "delay",
                               "delay:",
                               "delay:-1",
                               "delay:+5",
                               "delay:1.5",
                               "delay:3600001",
                               "delay:99999999999",
                               "shuffle:0",
                               "shuffle:x",
                               "shuffle:100001",
                               "dir:",
                               "dir:/nonexistent/skylume",
                               "dir:" + file,
                               "bogus",
                               " echo"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const PolicyParseResult parsed = ParseTunnelPolicy(text);
    EXPECT_FALSE(parsed.policy.has_value());
    EXPECT_FALSE(parsed.error.empty());
  }
  EXPECT_NE(ParseTunnelPolicy("bogus").error.find("bogus"), std::string::npos);
}

// Each test gets its own temporary directory and log. Both are members of the fixture, so they
// outlive the peers and clients that a test body holds as locals, and the observers keep a valid
// log until the peer is gone.
class TunnelPeerTest : public ::testing::Test {
 protected:
  TunnelPeerOptions Options(const std::string& policy) {
    TunnelPeerOptions options;
    options.tunnelId = UniqueTunnelId();
    // This subdirectory is deliberately not created here; the peer makes it on Start. Tests that
    // need it earlier create it themselves.
    options.directory = dir_.path() + "/norvale";
    options.policy = Policy(policy);
    options.onReceived = log_.Received();
    options.onSent = log_.Sent();
    return options;
  }

  // Returns the peer even when Start failed, with the failure recorded, because ASSERT is not
  // possible in a function with a return value.
  std::unique_ptr<TunnelPeer> StartPeer(const std::string& policy) {
    auto peer = std::make_unique<TunnelPeer>(Options(policy));
    std::string error;
    EXPECT_TRUE(peer->Start(error)) << error;
    return peer;
  }

  TempDir dir_;
  PeerLog log_;
};

// The three requests cover the edges of a frame: a payload with a zero byte, an empty payload and
// the largest id. Replies are compared as a list, so their order has to match the requests too.
TEST_F(TunnelPeerTest, EchoAnswersEachRequestWithItsIdAndPayload) {
  const auto peer = StartPeer("echo");
  const TunnelClient client(peer->Address());
  ASSERT_GT(client.handle(), 0);
  const std::vector<WireFrame> requests = {
      {0, 1, {0x00, 0xFF}}, {0, 2, {}}, {0, INT32_MAX, Bytes("third")}};
  for (const WireFrame& r : requests) ASSERT_TRUE(client.Send(r.type, r.id, r.payload));
  EXPECT_EQ(client.WaitFor(3), requests);
  const std::vector<PeerFrame> seen = log_.WaitReceived(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].id, INT32_MAX);
  EXPECT_EQ(seen[2].payload, Bytes("third"));
}

// Each case gets a new peer with a new tunnel id, while the log is shared by the whole loop. The
// id 9 must come back in the replies whatever the policy does to type and payload.
TEST_F(TunnelPeerTest, ImmediatePoliciesShapeTheReply) {
  struct Case {
    std::string policy;
    std::vector<WireFrame> replies;  // to request {0, 9, "ab"}
  };
  const Case cases[] = {
      {"fixed:00ff10", {{0, 9, {0x00, 0xFF, 0x10}}}},
      {"fixed:", {{0, 9, {}}}},
      {"empty", {{0, 9, {}}}},
      {"wrongtype", {{1, 9, Bytes("ab")}}},
      {"duplicate", {{0, 9, Bytes("ab")}, {0, 9, Bytes("ab")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    const auto peer = StartPeer(c.policy);
    const TunnelClient client(peer->Address());
    ASSERT_TRUE(client.Send(0, 9, Bytes("ab")));
    EXPECT_EQ(client.WaitFor(c.replies.size()), c.replies);
    peer->Stop();  // all answering is over: nothing more was sent
    EXPECT_EQ(log_.SentSoFar().size(), c.replies.size());
    log_.Clear();
  }
}

// Type 0 marks a request, so the frame of type 5 is reported but gets no reply. The three bytes
// cannot hold the eight-byte header of type and id; they are reported as malformed with the raw
// bytes as payload.
TEST_F(TunnelPeerTest, OnlyRequestsAreAnsweredButAllFramesAreReported) {
  const auto peer = StartPeer("echo");
  const TunnelClient client(peer->Address());
  ASSERT_TRUE(client.Send(5, 1, Bytes("not a request")));
  const uint8_t stub[3] = {1, 2, 3};
  // Goes straight to the library, since TunnelClient's Send takes a type and an id and could not
  // produce a frame without a full header.
  ASSERT_EQ(tunnel_test::Chanlink::Get().send(client.handle(), stub, 3), 0);
  ASSERT_TRUE(client.Send(0, 2, Bytes("request")));
  // Waiting for the reply to the last frame shows that the connection survived the two odd ones
  // before it.
  EXPECT_EQ(client.WaitFor(1), (std::vector<WireFrame>{{0, 2, Bytes("request")}}));
  const std::vector<PeerFrame> seen = log_.WaitReceived(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].type, 5);
  EXPECT_FALSE(seen[0].malformed);
  EXPECT_TRUE(seen[1].malformed);
  EXPECT_EQ(seen[1].payload, (std::vector<uint8_t>{1, 2, 3}));
  peer->Stop();
  EXPECT_EQ(log_.SentSoFar().size(), 1u);
}

TEST_F(TunnelPeerTest, SilentPoliciesSendNothing) {
  const TempDir replies;  // no reply files, no default.bin
  for (const std::string& policy :
       std::vector<std::string>{"never", "dir:" + replies.path(), "shuffle:3"}) {
    SCOPED_TRACE(policy);
    const auto peer = StartPeer(policy);
    const TunnelClient client(peer->Address());
    ASSERT_TRUE(client.Send(0, 1, Bytes("a")));
    ASSERT_TRUE(client.Send(0, 2, Bytes("b")));  // shuffle:3 still waits for a third
    // Both requests must have been read before the peer stops. Otherwise the silence checked below
    // could just mean that the peer never got to them.
    EXPECT_EQ(log_.WaitReceived(2).size(), 2u);
    peer->Stop();
    EXPECT_TRUE(log_.SentSoFar().empty());
    EXPECT_TRUE(client.Received().empty());
    log_.Clear();
  }
}

TEST_F(TunnelPeerTest, ShortSendsAFrameTooShortToCarryAHeader) {
  const auto peer = StartPeer("short");
  // Raw receive: TunnelLibrary would drop the frame before a handler sees it.
  static std::mutex mutex;
  // The callback captures nothing, so what it shares with the test has to be static.
  static std::condition_variable arrived;
  static std::vector<std::vector<uint8_t>> raw;
  const auto collect = [](int32_t, const uint8_t* data, int32_t length) {
    {
      std::lock_guard lock(mutex);
      // Copies the bytes during the callback, so the check below does not depend on how long the
      // library keeps its buffer.
      raw.emplace_back(data, data + length);
    }
    arrived.notify_all();
  };
  const int32_t handle = tunnel_test::Chanlink::Get().connect(peer->Address().c_str(), collect);
  ASSERT_GT(handle, 0);
  // The id has four different bytes, which makes the cut visible: the reply is the four bytes of
  // type 0 and then 0x04, the lowest byte of the little-endian id. It ends after five of the eight
  // header bytes.
  const std::vector<uint8_t> request = tunnel_test::Frame(0, 0x01020304, Bytes("payload"));
  // 15 is the eight-byte header plus the seven letters of "payload".
  ASSERT_EQ(tunnel_test::Chanlink::Get().send(handle, request.data(), 15), 0);
  {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(10), [] { return !raw.empty(); });
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0], (std::vector<uint8_t>{0, 0, 0, 0, 0x04}));
  }
  const std::vector<PeerFrame> sent = log_.WaitSent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].malformed);
  tunnel_test::Chanlink::Get().close(handle);
}

// Replies are held until six requests are in, then go out together. The test needs the order to
// differ from arrival on each run; a purely random order would match it about once in 720 batches
// (6! = 720).
TEST_F(TunnelPeerTest, ShuffleReleasesABatchOutOfArrivalOrder) {
  const auto peer = StartPeer("shuffle:6");
  const TunnelClient client(peer->Address());
  std::vector<WireFrame> sent;
  for (int32_t id = 1; id <= 6; ++id) {
    sent.push_back({0, id, Bytes("r" + std::to_string(id))});
    ASSERT_TRUE(client.Send(0, id, sent.back().payload));
  }
  std::vector<WireFrame> replies = client.WaitFor(6);
  ASSERT_EQ(replies.size(), 6u);
  EXPECT_NE(replies, sent);
  // Sorting by the unique ids removes the shuffled order, so the comparison below shows that each
  // request was answered exactly once with its own payload.
  std::sort(replies.begin(), replies.end(),
            [](const WireFrame& a, const WireFrame& b) { return a.id < b.id; });
  EXPECT_EQ(replies, sent);
}

// The delay has to be longer than it takes the peer to read both requests, because the test checks
// that nothing has been sent by then. A much shorter delay would make that check depend on timing.
TEST_F(TunnelPeerTest, DelayDoesNotHoldUpLaterRequests) {
  const auto peer = StartPeer("delay:1000");
  const TunnelClient client(peer->Address());
  ASSERT_TRUE(client.Send(0, 1, Bytes("first")));
  ASSERT_EQ(log_.WaitReceived(1).size(), 1u);
  ASSERT_TRUE(client.Send(0, 2, Bytes("second")));
  ASSERT_EQ(log_.WaitReceived(2).size(), 2u);
  // The second request was read while the first one's reply was still held.
  EXPECT_TRUE(log_.SentSoFar().empty());
  // Both replies wait equally long, so they come out in the order in which the requests arrived.
  EXPECT_EQ(client.WaitFor(2),
            (std::vector<WireFrame>{{0, 1, Bytes("first")}, {0, 2, Bytes("second")}}));
}

// The file name is the SHA-256 of the request payload in hex plus ".bin". A request without such a
// file gets the content of default.bin.
TEST_F(TunnelPeerTest, DirAnswersFromTheFileNamedByTheBodysDigest) {
  const TempDir replies;
  // The zero byte at the front shows that digest and reply go by length; code that treated the
  // body as a C string would see it as empty.
  const std::vector<uint8_t> known = {0x00, 0x01, 0xFE};
  // GLib returns a string the caller must free. Adopt holds it, and the copy into std::string is
  // complete before the temporary is released at the end of the statement.
  const std::string name =
      Adopt(g_compute_checksum_for_data(G_CHECKSUM_SHA256, known.data(), known.size())).get();
  const std::vector<uint8_t> stored = {0xAA, 0x00, 0xBB};
  std::ofstream(replies.path() + "/" + name + ".bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(stored.data()), 3);
  std::ofstream(replies.path() + "/default.bin", std::ios::binary) << "fallback";

  const auto peer = StartPeer("dir:" + replies.path());
  const TunnelClient client(peer->Address());
  ASSERT_TRUE(client.Send(0, 1, known));
  ASSERT_TRUE(client.Send(0, 2, Bytes("anything else")));
  EXPECT_EQ(client.WaitFor(2), (std::vector<WireFrame>{{0, 1, stored}, {0, 2, Bytes("fallback")}}));
}

TEST_F(TunnelPeerTest, PolicyChangesWhileRunning) {
  const auto peer = StartPeer("echo");
  const TunnelClient client(peer->Address());
  ASSERT_TRUE(client.Send(0, 1, Bytes("a")));
  // The first reply must be in before the policy changes, or request 1 might be answered under the
  // new one.
  ASSERT_EQ(client.WaitFor(1).size(), 1u);
  peer->SetPolicy(Policy("fixed:aa"));
  EXPECT_EQ(peer->Policy().kind, Kind::kFixed);
  ASSERT_TRUE(client.Send(0, 2, Bytes("b")));
  // The client's inbox keeps earlier replies, so the count is 2 and the newest reply is the last
  // element. The same connection is used throughout, so the change needs no reconnect.
  EXPECT_EQ(client.WaitFor(2).back(), (WireFrame{0, 2, {0xAA}}));
}

// Both peers are built from the same options, hence the same address, which is what lets the
// client's old handle find the second one.
TEST_F(TunnelPeerTest, ClientReconnectsWhenThePeerComesBack) {
  auto options = Options("echo");
  auto peer = std::make_unique<TunnelPeer>(options);
  std::string error;
  ASSERT_TRUE(peer->Start(error)) << error;
  const TunnelClient client(peer->Address());
  ASSERT_TRUE(client.Send(0, 1, Bytes("before")));
  ASSERT_EQ(client.WaitFor(1).size(), 1u);

  peer.reset();  // killed: the listener and its socket file go away
  struct stat info {};
  // A nonzero result means that nothing is left at the path. lstat is used so that a dangling link
  // would count as something left.
  EXPECT_NE(lstat((options.directory + "/" + options.tunnelId + "_0.ipc").c_str(), &info), 0);

  peer = std::make_unique<TunnelPeer>(options);
  ASSERT_TRUE(peer->Start(error)) << error;
  // A frame written just as the old connection broke may be lost, as on any
  // connection; the handle itself must carry on once the library redialled.
  bool answered = false;
  // Ids 2 to 59 allow 58 attempts, so a frame lost around the reconnect costs one round rather
  // than the test.
  for (int32_t id = 2; id < 60 && !answered; ++id) {
    ASSERT_TRUE(client.Send(0, id, Bytes("after")));
    // Two replies are expected because the one to "before" is still in the inbox; the payload
    // check below makes sure that the newest belongs to the new peer.
    const std::vector<WireFrame> replies = Inbox::Instance().WaitFor(client.handle(), 2, 200);
    answered = replies.size() >= 2 && replies.back().payload == Bytes("after");
  }
  EXPECT_TRUE(answered);

  // Stop leaves the object reusable: a later Start succeeds, while a Start on a running peer
  // reports failure.
  peer->Stop();
  EXPECT_FALSE(peer->IsRunning());
  ASSERT_TRUE(peer->Start(error)) << error;  // the same peer starts again
  EXPECT_FALSE(peer->Start(error));          // but not twice
}

// With no directory set, the address is what UserAddress makes of the fixed path under
// /tmp/norvale, so both sides meet without further configuration. A tunnel id with a path in it is
// accepted by the constructor and refused at Start.
TEST_F(TunnelPeerTest, ListensAtTheProgramsAddressByDefault) {
  TunnelPeerOptions options;
  options.tunnelId = "1234567890123456789";
  TunnelPeer peer(options);
  EXPECT_EQ(peer.Address(),
            skylume_chanlink_server::UserAddress("ipc:///tmp/norvale/1234567890123456789_0.ipc"));
  options.tunnelId = "../x";
  TunnelPeer escaping(options);
  std::string error;
  EXPECT_FALSE(escaping.Start(error));  // ids never leave the directory
  EXPECT_FALSE(error.empty());
}

// The socket's directory and file are checked before anything is removed or
// bound, since /tmp is shared with other users.
TEST_F(TunnelPeerTest, RefusesUnsafeSocketDirectories) {
  // prepare receives the exact path the peer will use and sets up its state before Start. accepted
  // is the result that Start should give.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
    bool accepted;
  };
  const Case cases[] = {
      {"absent: created private", [](const std::string&) {}, true},
      {"private", [](const std::string& d) { mkdir(d.c_str(), 0700); }, true},
      {"group writable",
       [](const std::string& d) {
         mkdir(d.c_str(), 0700);
         // chmod is needed because mkdir's mode is reduced by the umask: with 022, asking for 0770
         // would yield 0750, and the directory would not be group writable at all.
         chmod(d.c_str(), 0770);
       },
       false},
      {"world writable",
       [](const std::string& d) {
         mkdir(d.c_str(), 0700);
         // 0703 gives others write and search permission but no read permission, so the check has
         // to look at the write bit itself.
         chmod(d.c_str(), 0703);
       },
       false},
      {"symbolic link",
       [](const std::string& d) {
         // The link's target is a private directory that would pass on its own, which leaves the
         // link as the one reason to refuse.
         mkdir((d + "-real").c_str(), 0700);
         symlink((d + "-real").c_str(), d.c_str());
       },
       false},
      {"regular file", [](const std::string& d) { std::ofstream(d) << "x"; }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelPeerOptions options = Options("echo");
    // A new name per case (d0, d1 and so on) keeps the leftovers of one case from affecting the
    // next.
    options.directory = dir_.path() + "/d" + std::to_string(n++);
    c.prepare(options.directory);
    TunnelPeer peer(options);
    std::string error;
    EXPECT_EQ(peer.Start(error), c.accepted) << error;
    if (!c.accepted) {
      EXPECT_FALSE(error.empty());
    } else {
      struct stat info {};
      ASSERT_EQ(lstat(options.directory.c_str(), &info), 0);
      // The mask keeps the permission bits and drops the file type. The mode must be 0700 both
      // when the peer created the directory and when it was there already.
      EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
  }
}

// Changing a directory's owner takes root, so the test is skipped for ordinary users. The mode
// stays 0700, which leaves the owner as the one thing wrong.
TEST_F(TunnelPeerTest, RefusesADirectoryOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
  TunnelPeerOptions options = Options("echo");
  mkdir(options.directory.c_str(), 0700);
  ASSERT_EQ(chown(options.directory.c_str(), 65534, 65534), 0);
  TunnelPeer peer(options);
  std::string error;
  EXPECT_FALSE(peer.Start(error));
  // The message is checked too, so that a refusal for some other reason does not pass for this
  // one.
  EXPECT_NE(error.find("another user"), std::string::npos) << error;
}

// Goes through three states of the same path in turn: an ordinary file, a socket file without a
// listener and a socket in use. The path has to match the name the peer builds, the tunnel id
// followed by "_0.ipc".
TEST_F(TunnelPeerTest, RemovesOnlyAStaleSocketOfOurs) {
  const TunnelPeerOptions options = Options("echo");
  mkdir(options.directory.c_str(), 0700);
  const std::string path = options.directory + "/" + options.tunnelId + "_0.ipc";

  {  // not a socket: left alone
    std::ofstream(path) << "keep me";
    TunnelPeer peer(options);
    std::string error;
    EXPECT_FALSE(peer.Start(error));
    // Reading the content back shows that the file was neither replaced nor emptied by the refused
    // Start.
    std::ifstream kept(path);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
    // The path must be free again, because the bind in the next block fails when a file already
    // exists there.
    unlink(path.c_str());
  }
  {  // a socket nobody listens on any more: replaced
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The extra byte copies the terminating zero. sun_path is a short fixed array, so the whole
    // path has to fit in it.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing a bound Unix socket does not remove its file. What remains is a socket file that
    // refuses connections, as a killed process would leave it.
    close(fd);
    TunnelPeer peer(options);
    std::string error;
    ASSERT_TRUE(peer.Start(error)) << error;
    const TunnelClient client(peer.Address());
    ASSERT_TRUE(client.Send(0, 1, Bytes("x")));
    EXPECT_EQ(client.WaitFor(1).size(), 1u);

    // a socket with a live listener: the second peer refuses
    TunnelPeer second(options);
    // The second peer has the same options and so the same path. It must find the live listener
    // and give up without taking the address over.
    EXPECT_FALSE(second.Start(error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    ASSERT_TRUE(client.Send(0, 2, Bytes("y")));  // the first still answers
    // The count of 2 includes the reply to "x" from before the second peer tried to start.
    EXPECT_EQ(client.WaitFor(2).size(), 2u);
  }
}

}  // namespace
