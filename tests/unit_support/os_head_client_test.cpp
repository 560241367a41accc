#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "support/os/head_client.h"
#include "tests/support/repeat_until.h"
#include "tests/support/test_socket.h"

namespace Tarnlo::os {
namespace {

constexpr std::uint32_t kLong = 30'000;

CrackedUrl CrackAll(const std::wstring& url) {
  return CrackUrl(url, RoomFor::kAllParts);
}

TEST(CrackUrlTest, PartsAreTakenAsWritten) {
  const CrackedUrl url = CrackAll(L"http://User:Pass@CDN.Example:8080/dir/file.bin?x=1#part");
  EXPECT_EQ(url.host, L"CDN.Example");
  EXPECT_EQ(url.path, L"/dir/file.bin");
  EXPECT_EQ(url.port, 8080);
}

TEST(CrackUrlTest, PortFollowsTheScheme) {
  EXPECT_EQ(CrackAll(L"http://a.example/f").port, 80);
  EXPECT_EQ(CrackAll(L"https://a.example/f").port, 443);
}

TEST(CrackUrlTest, PathIsEscaped) {
  EXPECT_EQ(CrackAll(L"http://a.example/a b").path, L"/a%20b");
}

TEST(CrackUrlTest, UrlThatCannotBeSplitIsEmpty) {
  for (const wchar_t* text :
       {L"", L"a.example/f", L"ftp://a.example/f", L"http:\\\\a.example\\f"}) {
    const CrackedUrl url = CrackAll(text);
    EXPECT_EQ(url.host, L"");
    EXPECT_EQ(url.path, L"");
    EXPECT_EQ(url.port, 0);
  }
}

TEST(CrackUrlTest, PartThatDoesNotFitIsEmpty) {
  EXPECT_EQ(CrackAll(L"http://a.example/" + std::wstring(500, L'x')).host, L"a.example");
  EXPECT_EQ(CrackAll(L"http://a.example/" + std::wstring(600, L'x')).host, L"");
}

TEST(CrackUrlTest, UserAndPasswordNeedRoomWhereThereIsSomeForThem) {
  const std::wstring fits(511, L'x');
  const std::wstring too_long(512, L'x');
  const auto url = [](const std::wstring& user, const std::wstring& password) {
    return L"http://" + user + L":" + password + L"@a.example:81/f";
  };
  EXPECT_EQ(CrackAll(url(fits, fits)).host, L"a.example");
  for (const std::wstring& text : {url(too_long, L"p"), url(L"u", too_long)}) {
    EXPECT_EQ(CrackAll(text).host, L"");
    EXPECT_EQ(CrackAll(text).port, 0);
    const CrackedUrl cracked = CrackUrl(text, RoomFor::kHostPathAndQuery);
    EXPECT_EQ(cracked.host, L"a.example");
    EXPECT_EQ(cracked.path, L"/f");
    EXPECT_EQ(cracked.port, 81);
  }
}

TEST(CrackUrlTest, PathAndQueryAlwaysNeedRoom) {
  for (const RoomFor room : {RoomFor::kAllParts, RoomFor::kHostPathAndQuery}) {
    EXPECT_EQ(CrackUrl(L"http://a.example/f?" + std::wstring(510, L'x'), room).host, L"a.example");
    EXPECT_EQ(CrackUrl(L"http://a.example/f?" + std::wstring(511, L'x'), room).host, L"");
    EXPECT_EQ(CrackUrl(L"http://a.example/" + std::wstring(511, L'x'), room).host, L"");
  }
}

constexpr char kBareAnswer[] = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

// Answers one HEAD request after another with the same bytes, those for "/bare" without a length,
// and keeps the last request.
class HeadServer {
 public:
  explicit HeadServer(std::string answer)
      : m_answer(std::move(answer)),
        m_thread([this](const std::stop_token& stop) { Serve(stop); }) {}
  [[nodiscard]] std::uint16_t port() const { return m_listener.port(); }
  [[nodiscard]] int bare_answers() const { return m_bare_answers; }
  // Ends the server; the request is whole then.
  std::string LastRequest() {
    m_thread.request_stop();
    m_thread.join();
    return m_request;
  }

 private:
  void Serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      test::TestSocket peer = m_listener.Accept(20);
      if (!peer.valid()) continue;
      std::string request;
      std::array<char, 4096> bytes{};
      while (request.find("\r\n\r\n") == std::string::npos && peer.WaitReadable(kLong)) {
        const int count = peer.Receive(bytes.data(), bytes.size());
        if (count <= 0) break;
        request.append(bytes.data(), static_cast<std::size_t>(count));
      }
      m_request = request;
      const bool bare = request.starts_with("HEAD /bare ");
      const std::string answer = bare ? kBareAnswer : m_answer;
      peer.Send(answer.data(), answer.size());
      if (bare) ++m_bare_answers;
    }
  }

  const std::string m_answer;
  test::TestListener m_listener{"127.0.0.1", 0, 5};
  std::string m_request;
  std::atomic<int> m_bare_answers{0};
  std::jthread m_thread;
};

// Asks again when the machine was slower than the limits of a few milliseconds.
HeadAnswer AskUntil(HeadStage stage, const HeadRequest& request) {
  HeadAnswer answer;
  test::RepeatUntil([&] {
    answer = SendHead(request);
    return answer.reached == stage;
  });
  return answer;
}

TEST(HeadClientTest, LengthOfTheAnswerIsReadWhateverItsStatus) {
  for (const char* status : {"200 OK", "404 Not Found"}) {
    HeadServer server(std::string("HTTP/1.1 ") + status +
                      "\r\nContent-Length: 12345\r\nConnection: close\r\n\r\n");
    const HeadAnswer answer = AskUntil(
        HeadStage::kLengthKnown,
        {test::AddressOf("127.0.0.1"), server.port(), L"/dir/f.bin", L"cdn.example", true});
    EXPECT_EQ(answer.reached, HeadStage::kLengthKnown);
    EXPECT_EQ(answer.content_length, 12345U);
    EXPECT_EQ(OpenHeadHandles(), 0);
  }
}

TEST(HeadClientTest, RequestNamesThePathAndTheHost) {
  HeadServer server("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\n");
  AskUntil(HeadStage::kLengthKnown,
           {test::AddressOf("127.0.0.1"), server.port(), L"/dir/f.bin", L"cdn.example", false});
  const std::string request = server.LastRequest();
  EXPECT_TRUE(request.starts_with("HEAD /dir/f.bin HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nHost: cdn.example"), std::string::npos) << request;
}

// The same server's answers with a length come in time: it is the length that is missing.
TEST(HeadClientTest, AnswerWithoutLengthConnectsOnly) {
  HeadServer server("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\n");
  const auto ask = [&](const wchar_t* path) {
    return SendHead({test::AddressOf("127.0.0.1"), server.port(), path, L"cdn.example", true});
  };
  int in_time = 0;
  test::RepeatUntil([&] {
    const HeadAnswer bare = ask(L"/bare");
    EXPECT_EQ(bare.reached, HeadStage::kConnected);
    EXPECT_EQ(bare.content_length, 0U);
    if (ask(L"/f").reached == HeadStage::kLengthKnown) ++in_time;
    return in_time >= 3 && server.bare_answers() >= 3;
  });
  EXPECT_GE(in_time, 3);
  EXPECT_GE(server.bare_answers(), 3);
  EXPECT_EQ(OpenHeadHandles(), 0);
}

TEST(HeadClientTest, StageIsToldWhileTheServerIsSilent) {
  test::TestListener listener("127.0.0.1", 0, 1);
  std::atomic<HeadStage> reached{HeadStage::kNothing};
  HeadAnswer answer;
  std::jthread exchange([&] {
    answer = SendHead({test::AddressOf("127.0.0.1"), listener.port(), L"/", L"cdn.example", true},
                      &reached);
  });
  {
    const test::TestSocket peer = listener.Accept(kLong);
    EXPECT_TRUE(peer.valid());
    EXPECT_EQ(reached.load(), HeadStage::kConnected);
  }
  exchange.join();
  EXPECT_EQ(answer.reached, HeadStage::kConnected);
  EXPECT_EQ(reached.load(), answer.reached);
}

TEST(HeadClientTest, RefusedAddressGivesNoLengthAndLeavesNoHandle) {
  const std::uint16_t port = test::TestListener("127.0.0.1", 0, 1).port();
  const HeadAnswer answer =
      SendHead({test::AddressOf("127.0.0.1"), port, L"/", L"cdn.example", true});
  EXPECT_EQ(answer.reached, HeadStage::kConnected);
  EXPECT_EQ(answer.content_length, 0U);
  EXPECT_EQ(OpenHeadHandles(), 0);
}

}  // namespace
}  // namespace Tarnlo::os
