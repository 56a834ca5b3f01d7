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
#include "platform/private_folder.h"
#include "platform/signing.h"
#include "platform/version.h"
#include "platform/win/win_console.h"
#include "platform/win/winhttp_client.h"
#include "support/doubles.h"
#include "support/pem_keys.h"

namespace vantrel {
namespace {

using namespace testing::pem;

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

// The fleet view asks whether a bot runs without taking its mutex.
TEST(WinInstanceMutex, ProbeSeesAHeldMutexWithoutKeepingIt) {
  EXPECT_EQ(ProbeInstanceLock("VTESTPROBEBTCLONG"), LockProbe::kFree);
  const int held = AcquireInstanceLock("VTESTPROBEBTCLONG");
  ASSERT_GE(held, 0);
  EXPECT_EQ(ProbeInstanceLock("VTESTPROBEBTCLONG"), LockProbe::kHeld);
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(held)));
  EXPECT_EQ(ProbeInstanceLock("VTESTPROBEBTCLONG"), LockProbe::kFree);
  EXPECT_EQ(CurrentProcessId(), static_cast<int64_t>(GetCurrentProcessId()));
}

// The ledger's folder: the user's own LOCALAPPDATA, the temporary folder
// only where that is not set.
TEST(WinPrivateFolder, IsInLocalAppData) {
  const wchar_t* old = _wgetenv(L"LOCALAPPDATA");
  const std::wstring saved = old != nullptr ? old : L"";
  _wputenv_s(L"LOCALAPPDATA", L"C:\\Users\\someone\\AppData\\Local");
  EXPECT_EQ(PrivateFolderPath(), "C:\\Users\\someone\\AppData\\Local\\vantrel");
  _wputenv_s(L"LOCALAPPDATA", L"");
  EXPECT_EQ(std::filesystem::path(PrivateFolderPath()).filename().string(), "vantrel");
  _wputenv_s(L"LOCALAPPDATA", saved.c_str());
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
    EXPECT_EQ(file.ReadAll(100), "");
    file.ReplaceAll("a longer first content");
    EXPECT_EQ(file.ReadAll(5), "a long");  // never more than the cap and one byte
    file.ReplaceAll("short");
    EXPECT_EQ(file.ReadAll(100), "short");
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
    EXPECT_EQ(holder.ReadAll(100), "short");
    // A second holder gives up after its wait rather than block.
    const ULONGLONG start = GetTickCount64();
    EXPECT_THROW(LockedFile("budget", 50), std::runtime_error);
    EXPECT_GE(GetTickCount64() - start, 40u);
  }
  EXPECT_TRUE(tryLock());
  // The file's own folder is made when missing; one further up is not.
  {
    LockedFile inNewFolder("new-folder\\budget");
    EXPECT_EQ(inNewFolder.ReadAll(100), "");
  }
  EXPECT_THROW(LockedFile("no-such-folder\\deeper\\budget"), std::runtime_error);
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
