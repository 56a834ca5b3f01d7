// The Windows platform: signing through CNG, the console attribute, the
// named mutex, the version resource, the file replace and the shared lock.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "config/ini_file.h"
#include "exchange/uSignSHA256.h"
#include "platform/files.h"
#include "platform/http_rules.h"
#include "platform/instance_lock.h"
#include "platform/locked_file.h"
#include "platform/signing.h"
#include "platform/version.h"
#include "platform/win/win_console.h"
#include "platform/win/winhttp_client.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

// One 1024-bit RSA key in both PEM forms the Linux build reads, and the
// signature OpenSSL gives for kSigned with it (openssl dgst -sha256 -sign).
constexpr const char* kPkcs8 = R"(-----BEGIN PRIVATE KEY-----
MIICeQIBADANBgkqhkiG9w0BAQEFAASCAmMwggJfAgEAAoGBALWHDV/1Lk+fWK9X
/tqxICrf6Wo3xM1g5B9A2hf7eF2OPrVL3pvTA782ffNIZ1BtAGPT3Q9H3fHuaAX1
PP9QpoXg30WKWo/lCTt5vvz0y/KYGlLKPxwmmLZZZm6mQ+slXzdM4fUGdNHQukFQ
7q3N8lYAGkp1uGw+2ZNewH6BLVfhAgMBAAECgYEAlFbXfCnMfW52t1sOPUHvSnoN
sSn/neFmqY+CaYSq2LDr15U3RVkLv87U3+Cz5IoefnVcOSd+XDx5Lx03imAqoux5
Vj/PXEa0dClxtS7fiscD1VTbhjHBu/PEY1VynUkWZNbdL77NWYeiIRFuklo61of1
HqOY6Uru7a9T30hzfc0CQQDup4OIp2bwAPws4xk4LJEg1f79ykbvhwyOO4yM7VnI
4/wj1NX2bF91XE8jyoETA8Fg14M/Df7mkPzVaQ1fm1EnAkEAwrieAIG1h+6H4ds2
bPBn2D5J0vGW3Jm9nUu1OBbIcuz12ht0PC6NZe/+rHd1wxOOV40MjPuUeJKBStfs
l0IjtwJBANL8b3HZpUybYlYAs+QQqoFgDx2pvYq3VydLiBdzIsRSoi+/UyWXa9Ei
uaiHuBLqaATIovSU1/xYw92cEUGr21MCQQCBhNtT6vMcX4TyriUdgSsRoxznutpm
Eb0WC22WyVC7YPKHCQvfm/dhfqkffrZN84wSoDdg71ZqfMiTR9yPH+cxAkEAjDq+
KGcHffUsuGDc6c6XZsSdApJWZb2mfgax1sQ8mCsuVswlEY7gppOanYu7aCqZxcsI
7WYGjG13vtFs0lxdhQ==
-----END PRIVATE KEY-----
)";
constexpr const char* kPkcs1 = R"(-----BEGIN RSA PRIVATE KEY-----
MIICXwIBAAKBgQC1hw1f9S5Pn1ivV/7asSAq3+lqN8TNYOQfQNoX+3hdjj61S96b
0wO/Nn3zSGdQbQBj090PR93x7mgF9Tz/UKaF4N9FilqP5Qk7eb789MvymBpSyj8c
Jpi2WWZupkPrJV83TOH1BnTR0LpBUO6tzfJWABpKdbhsPtmTXsB+gS1X4QIDAQAB
AoGBAJRW13wpzH1udrdbDj1B70p6DbEp/53hZqmPgmmEqtiw69eVN0VZC7/O1N/g
s+SKHn51XDknflw8eS8dN4pgKqLseVY/z1xGtHQpcbUu34rHA9VU24YxwbvzxGNV
cp1JFmTW3S++zVmHoiERbpJaOtaH9R6jmOlK7u2vU99Ic33NAkEA7qeDiKdm8AD8
LOMZOCyRINX+/cpG74cMjjuMjO1ZyOP8I9TV9mxfdVxPI8qBEwPBYNeDPw3+5pD8
1WkNX5tRJwJBAMK4ngCBtYfuh+HbNmzwZ9g+SdLxltyZvZ1LtTgWyHLs9dobdDwu
jWXv/qx3dcMTjleNDIz7lHiSgUrX7JdCI7cCQQDS/G9x2aVMm2JWALPkEKqBYA8d
qb2Kt1cnS4gXcyLEUqIvv1Mll2vRIrmoh7gS6mgEyKL0lNf8WMPdnBFBq9tTAkEA
gYTbU+rzHF+E8q4lHYErEaMc57raZhG9FgttlslQu2DyhwkL35v3YX6pH362TfOM
EqA3YO9WanzIk0fcjx/nMQJBAIw6vihnB331LLhg3OnOl2bEnQKSVmW9pn4GsdbE
PJgrLlbMJRGO4KaTmp2Lu2gqmcXLCO1mBoxtd77RbNJcXYU=
-----END RSA PRIVATE KEY-----
)";
constexpr const char* kEncryptedPkcs8 = R"(-----BEGIN ENCRYPTED PRIVATE KEY-----
MIIC3TBXBgkqhkiG9w0BBQ0wSjApBgkqhkiG9w0BBQwwHAQIonmkMgnDe/YCAggA
MAwGCCqGSIb3DQIJBQAwHQYJYIZIAWUDBAEqBBAIb+7AQALb07Hi0N1kh9HjBIIC
gGnc6rKok+VK8ggMM7MwnM//PtD/UZreJYY0Exa2ULwDHEiFrZoKLil+PQQI5BlX
CXB7HdD0x1ejDsjhb0uLUsYhdhPuELJKxQJ9FrqIDlABchAGYMmXTKLn9N2JkEbg
rxj/FLsxkDnjdTI/94ya3eNaM8EYhFI/z6SYvKlwo5ikk2uXJ+nSOUbG9K6a45kN
kOVZvlKqduZwH6SKBbOxkPbAEapZJYVHEyvmSNZd9rAfwCL1gLG+258lbZplAFcz
+hRhB8wF/JmFKb5HCv5vEBjTBl5PMi+jOakuBgTIQozNELjzSOXxRm8uO4Os/IoN
87OFcFwiNQUokOdRv0zpK7pc9J8EQ+rENlSkJ2M96RTkjqcb0qppxpt9RUs3C2O8
dVd3OxTl4J/d4UnrT+sVT7KIdGuN3AU4GZvD9bCEuakc5m6uAfs3qUS31nrNFtq8
gHfRmpCkbg8um86SjTl6GCUaKKxDt5aTzrgdSK90pWrqtH+/0+cBu+8cpEF8EMYP
38oNdy7a7DRsxPratj3pH3cZZL7lDOmoWBTEl295zL2TsdEWajYu5+HKQRXKDxAY
cVOVBXTWPtpAAUW7Qb1SpYIM65uN2Ibbobs+JwvfgVrxxmP4V6/+ejKo9yuMnE2T
T5bWaPOQay+Xih7S3ZWV1LuQvT4rp7fXWpEdObQG4YWvofw30iX8Ubm1crBtrHj8
L/t8MHGWNr/moHaz5NfiYOdx2WK04BYDo8Z1eLEpLmR/8UD2ITSYT57cHeFcjUYt
Kxj284rePSXlmVd/PrAGvHx+Jo4GqG1lYWzCeUAOyco6Vhh5Nu/9uoSD6pPY4iGr
rqbTbxK3KLWtAH1wsEZ0evw=
-----END ENCRYPTED PRIVATE KEY-----
)";
constexpr const char* kEncryptedPkcs1 = R"(-----BEGIN RSA PRIVATE KEY-----
Proc-Type: 4,ENCRYPTED
DEK-Info: AES-128-CBC,88005AD4FEDDF95A15C3DD41FC623130

WLLK5p65bcl1H5lvuY0S+dd5gpp+BADG0Z3ImriN+b7Mr05A/AwGnWZTqERl2mrm
mkCqIut6qAZNHU18wvMVsLONzvjZzeT6zH/66Lhvy++hHai70kyHOHyvaGBNmGwR
e5QSgJ7PJyL9whYyOkVY0qPDFK4PipCD6Lty0AYEWr7F3IhbZpNwMabyspsLv/tm
QuuQKAL91iGW4LYOv20AiZmA6/H6EInWq7LAPDzWa890jHdEFIKQKlUMDs4DtDVt
2p7BhrP0qNY5smjhWA82NOMk+ZeZMXYokTU3T47gSY/SrHH8QZyalgrYdH/7MLBi
9FuGN5pfrmCohpPFkL/x4sLHr2/cIfZLHClBm3KtdYPAWyesU1u1HzHYjZpnHWN2
ODoslj3qm3DO1RjK3gH2uAk0fokEeIBvKt6QTj+8SDj/TjqLH+24UPFva1hx5UOv
Hxr++ZMg8hBkVRzlcvB6c31PciylT2GrU13UDHSbBr+azADOetv6WwcC6WklL9X1
5TglHrLi1D2ar+8vXOnPw8syKPR2l1tljgKIUTvKXcExJTjSsQHF8heGI7yocbUT
fWDezPdQXgXeImGF32F4WHwfzlseVnScbddsckBMwPP4tA896V591IH0Yun26Jfl
Dg3aIg5cpPPFv9Gh6bSzWld2SBnvA+s63iyVhdKi/FUfcPwHp6peZMQWWSz16oCb
JzcAaRIGEUZeSB8ozzrFy0XQSQTDPt0UKjVVImcDRhJRwtVnCcAWW8KOzXsEHk1u
B+nos5/DrbE38k877ytP52ghzZEvO4jeQw+10Rcd+uJ1vxlv7VEeDFFe5soab8jk
-----END RSA PRIVATE KEY-----
)";
constexpr const char* kEcKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg04OB+3Zo6wMMgfkZ
47pkL1E0RPUY/QdrMCtfceSLfc6hRANCAAR5gZsMM7LoBkUopkqrkqDacnLYmR6j
ij7G12YqsO1ETFViYxGpupcWA5IbNlWB5AojBZFd6uNuvDWLz5ovSVKu
-----END PRIVATE KEY-----
)";
constexpr const char* kSigned = "symbol=BTCUSDT&side=BUY&timestamp=1700000000000";
constexpr const char* kOpenSslSignature =
    "i+BwXri1HFM4EesARYpGTtkyKgcucjtnzu4CV7Li52cjoPLiqh/9wuajBFp9CF5TR/6/"
    "6otIvrFfWRt9rcbVsP8K9sZw9zaNKziyLKjDGvz1tzPfIomNfKGFNpv1DDgdTtUCVGsIT9yOv5Vr6Ji9CfoLFUmnMME2zX"
    "fG1gbyhIA=";

class WinFiles : public ::testing::Test {
 protected:
  WinFiles() : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  ~WinFiles() override { std::filesystem::current_path(saved_); }
  testing::TempDir dir_;
  std::filesystem::path saved_;
};

using WinSigning = WinFiles;

TEST_F(WinSigning, RsaKeysInBothFormsSignAsOpenSslDoes) {
  for (const char* pem : {kPkcs8, kPkcs1}) {
    testing::WriteFile("Private_key.pem", pem);
    TSignSHA256 signer;
    EXPECT_EQ(signer.Sign("Private_key.pem", kSigned), kOpenSslSignature) << pem;
  }
  // A certificate or other block before the key is skipped, CRLF line ends are read.
  std::string crlf;
  for (char c : std::string(kPkcs1)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  testing::WriteFile("Private_key.pem",
                     "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + crlf);
  EXPECT_EQ(TSignSHA256().Sign("Private_key.pem", kSigned), kOpenSslSignature);
}

TEST_F(WinSigning, KeysItCannotUseAreRefusedNamingTheFile) {
  struct Case {
    const char* pem;
    const char* message;
  } cases[] = {
      {kEncryptedPkcs8, "protected by a passphrase"},
      {kEncryptedPkcs1, "protected by a passphrase"},
      {kEcKey, "(unsupported key type)"},
      {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
       "Cannot read the private key"},
      {"-----BEGIN PRIVATE KEY-----\nnot*base64\n-----END PRIVATE KEY-----\n",
       "Cannot read the private key"},
      {"-----BEGIN PRIVATE KEY-----\nMAMCAQA=\n-----END PRIVATE KEY-----\n",
       "Cannot read the private key"},
      {"", "Cannot read the private key"},
  };
  for (const auto& c : cases) {
    testing::WriteFile("key.pem", c.pem);
    try {
      SignWithPemKey("key.pem", kSigned);
      ADD_FAILURE() << "signed with " << c.pem;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("key.pem"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find(kSigned), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(SignWithPemKey("absent.pem", kSigned), std::runtime_error);
}

TEST(WinHmac, ExchangeDocumentationExample) {
  // The exchange's documented example request and its signature.
  const std::string digest = HmacSha256(
      "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j",
      "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&"
      "timestamp=1499827319559");
  std::string hex;
  for (unsigned char b : digest) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  EXPECT_EQ(hex, "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
}

TEST(WinConsoleAttribute, TextKeepsColourAndBlinkBitBackgroundItsLowThreeBits) {
  struct Case {
    int text, background;
    unsigned short attribute;
  } cases[] = {
      {15, 0, 0x0F},  {12, 0, 0x0C},    {7, 2, 0x27},
      {0, 14, 0x60},  // background 14 shows as 6
      {143, 0, 0x8F}, {255, 255, 0xFF}, {16 + 9, 8, 0x09},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConsoleAttribute(c.text, c.background), c.attribute) << c.text << "/" << c.background;
  }
}

TEST(WinInstanceMutex, SecondHolderOfTheSameNameIsRefused) {
  const int first = AcquireInstanceLock("VTESTUSDTBTCLONG");
  ASSERT_GE(first, 0);
  EXPECT_EQ(AcquireInstanceLock("VTESTUSDTBTCLONG"), -1);
  EXPECT_GE(AcquireInstanceLock("VTESTUSDTBTCSHORT"), 0);  // other direction, other mutex
}

TEST(WinVersion, FileVersionOfTheResource) {
  // The test program carries a resource of its own, unlike the build's version.
  EXPECT_EQ(ProgramVersion(), "9.8.7.6");
}

TEST_F(WinFiles, ReplaceIsWholeAndRefusedWhenTheFileChangedMeanwhile) {
  testing::WriteFile("a.ini", "old");
  const FileStamp before = StampOf("a.ini");
  ASSERT_TRUE(before.exists);
  EXPECT_TRUE(ReplaceFileWith("a.ini", "new", -1, &before));
  EXPECT_EQ(testing::ReadFile("a.ini"), "new");
  EXPECT_FALSE(std::filesystem::exists("a.ini.tmp"));
  // The stamp taken before no longer matches: nothing is written.
  EXPECT_FALSE(ReplaceFileWith("a.ini", "lost", -1, &before));
  EXPECT_EQ(testing::ReadFile("a.ini"), "new");
  EXPECT_FALSE(std::filesystem::exists("a.ini.tmp"));
  EXPECT_FALSE(StampOf("absent.ini").exists);
  EXPECT_THROW(ReplaceFileWith("no-such-folder\\a.ini", "x", -1, nullptr), std::runtime_error);
}

TEST_F(WinFiles, IniFilesAreWrittenWithLinuxLineEnds) {
  testing::WriteFile("s.ini", "[SETTINGS]\r\nA=1\r\n");
  IniFile ini;
  ini.Load("s.ini");
  ini.Set("SETTINGS", "B", "2");
  ASSERT_TRUE(ini.SaveAtomic("s.ini"));
  EXPECT_EQ(testing::ReadFile("s.ini"), "[SETTINGS]\nA=1\nB=2\n");
}

TEST_F(WinFiles, LockedFileIsExclusiveAndReplacesInPlace) {
  {
    LockedFile file("budget");
    EXPECT_EQ(file.ReadAll(), "");
    file.ReplaceAll("a longer first content");
    file.ReplaceAll("short");
    EXPECT_EQ(file.ReadAll(), "short");
  }
  // Another open of the file cannot take the lock while a holder lives.
  auto tryLock = [] {
    HANDLE other =
        CreateFileW(L"budget", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    OVERLAPPED whole{};
    const bool locked = LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                   MAXDWORD, MAXDWORD, &whole);
    CloseHandle(other);
    return locked;
  };
  {
    LockedFile holder("budget");
    EXPECT_FALSE(tryLock());
    EXPECT_EQ(holder.ReadAll(), "short");
  }
  EXPECT_TRUE(tryLock());
  EXPECT_THROW(LockedFile("no-such-folder\\budget"), std::runtime_error);
}

TEST(WinHttp, OnlyHttpsAndLoopbackHttpAreRequested) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.binance.com/api/v3/time", true},
      {"http://127.0.0.1:18080/api/v3/time", true},
      {"http://localhost:18080/x", true},
      {"http://[::1]:18080/x", true},
      {"http://api.binance.com/api/v3/time", false},
      {"http://127.0.0.1.evil.example/x", false},
      {"ftp://127.0.0.1/x", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckRequestUrl(c.url).empty(), c.allowed) << c.url;
  WinHttpClient client;
  HttpRequest request;
  request.url = "http://api.binance.com/api/v3/order?signature=SECRETSIG";
  const HttpResponse response = client.Send(request);
  EXPECT_TRUE(response.transportFailed);
  EXPECT_EQ(response.status, 500);
  EXPECT_NE(response.error.find("api.binance.com"), std::string::npos) << response.error;
  EXPECT_EQ(response.error.find("SECRETSIG"), std::string::npos) << response.error;
}

}  // namespace
}  // namespace vantrel
