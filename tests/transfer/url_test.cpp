#include "transfer/url.h"

#include <gtest/gtest.h>

#include "transfer/url_file_name.h"

namespace Tarnlo {
namespace {

struct Parsed {
  bool result = false;
  std::wstring host;
  std::uint16_t port = 0;
  std::wstring path;
  friend bool operator==(const Parsed&, const Parsed&) = default;
};

Parsed Parse(const std::wstring& url) {
  Parsed parsed{false, L"before", 1, L"before"};
  parsed.result = ParseUrl(url, parsed.host, parsed.path, parsed.port);
  return parsed;
}

const Parsed kNothing{false, L"", 0, L""};

TEST(ParseUrlTest, KeepsThePathsCaseAndEncodesBlanksAndPlusSigns) {
  EXPECT_EQ(Parse(L"HTTP://MyHost/Dir/File Name+1.zip"),
            (Parsed{true, L"myhost", 80, L"/Dir/File%20Name%2B1.zip"}));
}

TEST(ParseUrlTest, AssumesASchemeWhereThereIsNone) {
  EXPECT_EQ(Parse(L"myhost:8080/a?b=c"), (Parsed{true, L"myhost", 8080, L"/a?b=c"}));
}

TEST(ParseUrlTest, TakesAnySchemeAndPort80WithIt) {
  EXPECT_EQ(Parse(L"https://myhost/a"), (Parsed{true, L"myhost", 80, L"/a"}));
  EXPECT_EQ(Parse(L"x://myhost/a"), (Parsed{true, L"myhost", 80, L"/a"}));
  EXPECT_EQ(Parse(L"://myhost/a"), (Parsed{true, L"myhost", 80, L"/a"}));
}

TEST(ParseUrlTest, RefusesAUrlWithoutPath) {
  EXPECT_EQ(Parse(L"http://myhost"), kNothing);
  EXPECT_EQ(Parse(L"http://"), kNothing);
  EXPECT_EQ(Parse(L"myhost"), kNothing);
  EXPECT_EQ(Parse(L"   "), kNothing);
}

TEST(ParseUrlTest, LeavesTheOutputsAloneForAnEmptyUrl) {
  EXPECT_EQ(Parse(L""), (Parsed{false, L"before", 1, L"before"}));
}

TEST(ParseUrlTest, ReadsAnyTextBehindTheFirstColonAsThePort) {
  EXPECT_EQ(Parse(L"http://myhost:abc/a"), (Parsed{true, L"myhost", 0, L"/a"}));
  EXPECT_EQ(Parse(L"http://user:secret@myhost/a"), (Parsed{true, L"user", 0, L"/a"}));
  EXPECT_EQ(Parse(L"http://myhost:/a"), (Parsed{true, L"myhost", 0, L"/a"}));
  EXPECT_EQ(Parse(L"http://myhost:81:82/a"), (Parsed{true, L"myhost", 81, L"/a"}));
}

TEST(ParseUrlTest, WrapsAPortBeyond16Bits) {
  EXPECT_EQ(Parse(L"http://h:65535/").port, 65535);
  EXPECT_EQ(Parse(L"http://h:65536/").port, 0);
  EXPECT_EQ(Parse(L"http://h:65617/").port, 81);
  EXPECT_EQ(Parse(L"http://h:-1/").port, 65535);
  EXPECT_EQ(Parse(L"http://h:99999999999999999999/").port, 65535);
}

TEST(ParseUrlTest, TakesTheHostOfAUrlInTheQueryWhenTheFirstHasNoScheme) {
  EXPECT_EQ(Parse(L"myhost/page?next=http://other/x"), (Parsed{true, L"other", 80, L"/x"}));
  EXPECT_EQ(Parse(L"http://myhost/page?next=http://other/x"),
            (Parsed{true, L"myhost", 80, L"/page?next=http://other/x"}));
}

TEST(ParseUrlTest, ReadsBackslashesAsSlashes) {
  EXPECT_EQ(Parse(L"http:\\\\myhost\\a\\b"), (Parsed{true, L"myhost", 80, L"/a/b"}));
}

TEST(ParseUrlTest, AcceptsAnEmptyHost) {
  EXPECT_EQ(Parse(L"http:///a"), (Parsed{true, L"", 80, L"/a"}));
}

TEST(SetUrlTest, KeepsTheTrimmedText) {
  UrlRecord record;
  EXPECT_TRUE(SetUrl(record, L" \t\r\nhttp://h\\a b \n"));
  EXPECT_EQ(record.m_strUrl, L"http://h\\a b");
  EXPECT_EQ(record.m_strObject, L"/a%20b");
  EXPECT_EQ(record.m_nPort, 80);
}

TEST(SetUrlTest, KeepsWhatTheRecordHeldWhenOnlyWhiteSpaceIsGiven) {
  UrlRecord record;
  ASSERT_TRUE(SetUrl(record, L"http://h/a"));
  EXPECT_FALSE(SetUrl(record, L"  "));
  EXPECT_EQ(record.m_strUrl, L"");
  EXPECT_EQ(record.m_strHost, L"h");
}

TEST(EncodePathTest, LeavesAllElseAlone) {
  std::wstring path = L"/a%20b c+d%#\"<>\x4E2D";
  EncodePath(path);
  EXPECT_EQ(path, L"/a%20b%20c%2Bd%#\"<>\x4E2D");
}

TEST(GetUrlDirectoryTest, CutsTheQueryAndTheLastPart) {
  EXPECT_EQ(GetUrlDirectory(L"http://h/d/f.zip?x=1/2"), L"http://h/d");
  EXPECT_EQ(GetUrlDirectory(L"http://h:8080/dir/f"), L"http://h:8080/dir");
  EXPECT_EQ(GetUrlDirectory(L"http://h/f"), L"http://h");
  EXPECT_EQ(GetUrlDirectory(L"f"), L"");
  EXPECT_EQ(GetUrlDirectory(L""), L"");
}

TEST(GetUrlDirectoryTest, KeepsAQuestionMarkInFront) {
  EXPECT_EQ(GetUrlDirectory(L"?a/b"), L"?a");
}

TEST(GetUrlFileNameTest, JoinsBaseAndExtension) {
  const UrlFileName name = GetUrlFileName(L"/dir/pkg.zip?x=1");
  EXPECT_EQ(name.name, L"pkg.zip");
  EXPECT_EQ(name.extension, L"zip");
}

TEST(GetUrlFileNameTest, DecodesWhatEncodingPutIn) {
  EXPECT_EQ(GetUrlFileName(L"/d/File%20Name%2B1%21.zip").name, L"File Name+1%21.zip");
}

TEST(GetUrlFileNameTest, IsEmptyForAPathThatEndsInASlash) {
  EXPECT_EQ(GetUrlFileName(L"/tarnlo-no-such-folder/").name, L"");
}

TEST(GetUrlFileNameTest, IsEmptyWhenTheFolderIsTooLong) {
  EXPECT_EQ(GetUrlFileName(L"/" + std::wstring(257, L'a') + L"/f.zip").name, L"f.zip");
  EXPECT_EQ(GetUrlFileName(L"/" + std::wstring(258, L'a') + L"/f.zip").name, L"");
}

TEST(GetUrlFileNameTest, CutsALongName) {
  EXPECT_EQ(GetUrlFileName(L"/" + std::wstring(300, L'a') + L".zip").name, std::wstring(259, L'a'));
}

TEST(NormaliseUrlTest, TrimsTurnsSlashesAndAddsAScheme) {
  EXPECT_EQ(NormaliseUrl(L"  h\\a\\b c "), L"http://h/a/b c");
  EXPECT_EQ(NormaliseUrl(L"https://H/a"), L"https://H/a");
}

TEST(NormaliseUrlTest, RefusesWhatDoesNotParse) {
  EXPECT_EQ(NormaliseUrl(L""), std::nullopt);
  EXPECT_EQ(NormaliseUrl(L"http://h"), std::nullopt);
}

TEST(NormaliseUrlTest, RefusesMoreThan1023Characters) {
  const std::wstring front = L"http://h/";
  const auto of = [&](std::size_t size) { return front + std::wstring(size - front.size(), L'a'); };
  EXPECT_EQ(NormaliseUrl(of(1023)), of(1023));
  EXPECT_EQ(NormaliseUrl(of(1024)), std::nullopt);
  EXPECT_EQ(NormaliseUrl(of(1023).substr(7)), of(1023));
  EXPECT_EQ(NormaliseUrl(of(1024).substr(7)), std::nullopt);
}

}  // namespace
}  // namespace Tarnlo
