// The real `hardware-hash` child: the client's own output, and the key read from it by the
// same code the user-interface process runs.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "base/native_thread.h"
#include "hardware_protector/hardware_hash.h"
#include "hardware_protector/hardware_key.h"
#include "system/exe_path.h"
#include "test_support.h"
#include "updater/update_lock.h"
#include "win_helpers/hex_text.h"

namespace {

const std::regex kHashText("[0-9a-f]{64}");

// Run through the same runner as the user-interface process uses: it reads both pipes and
// reports the full exit code.
TEST(HardwareHashCommand, PrintsThisMachinesHashAloneTheSameEachRun) {
  const auto first = run_hardware_hash_command(client_exe());
  const auto second = run_hardware_hash_command(client_exe());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->exit_code, 0) << first->err;
  EXPECT_TRUE(std::regex_match(first->out, kHashText)) << first->out;  // no line end either
  EXPECT_EQ(first->err, "");
  EXPECT_EQ(second->out, first->out);

  std::expected<HardwareHash, std::string> here = std::unexpected("not run");
  NativeThread([&] { here = compute_hardware_hash(); }).join();
  ASSERT_TRUE(here) << here.error();
  EXPECT_EQ(first->out, to_hex_string(*here));

  const auto key = key_from_hash_command(*first, [] { return std::optional<HardwareKey>(); });
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, *here);
}

TEST(HashCommandRunner, ExePathWithBlanksIsQuoted) {
  TempDir dir;
  const std::wstring sub = dir.file(L"with blank");
  ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
  const std::wstring exe = sub + L"\\desktop client.exe";
  ASSERT_TRUE(CopyFileW(client_exe().c_str(), exe.c_str(), FALSE));
  const auto child = run_hardware_hash_command(exe);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->exit_code, 0) << child->err;
  EXPECT_TRUE(std::regex_match(child->out, kHashText)) << child->out;
}

TEST(HashCommandRunner, MissingExecutableCannotBeStarted) {
  TempDir dir;
  const auto child = run_hardware_hash_command(dir.file(L"missing.exe"));
  ASSERT_FALSE(child);
  EXPECT_TRUE(child.error().starts_with("Failed to execute hardware-hash command: ")) << child.error();
  EXPECT_NE(child.error().find("(os error 2)"), std::string::npos) << child.error();
}

// While an update runs, the updater holds its lock open, shared with nobody; the guard then
// answers the child with its log line and exit code 0, and that line stands as the process's key
// error, also once the update has ended. (A plain leftover lock file stops nothing.)
TEST(HashCommandRunner, HeldUpdateLockGivesTheCachedParseError) {
  TempDir dir;
  const std::wstring exe = dir.file(L"desktop-client.exe");
  ASSERT_TRUE(CopyFileW(client_exe().c_str(), exe.c_str(), FALSE));
  auto lock = create_update_lock(update_lock_path(exe));
  ASSERT_TRUE(lock) << "create_update_lock: error " << lock.error();
  int children = 0;
  HardwareKeyCache cache;
  const HardwareKeySources sources{[&] {
                                     ++children;
                                     return run_hardware_hash_command(exe);
                                   },
                                   [] { return std::optional<HardwareKey>(); }};
  const std::string expected = "Failed to parse hex string: invalid hexadecimal digit at character 2";
  const auto during_update = get_hardware_key(cache, sources);
  ASSERT_FALSE(during_update.has_value()) << "the child gave a key while the update lock was held";
  EXPECT_EQ(during_update.error(), expected);

  lock->reset();
  ASSERT_FALSE(path_exists(update_lock_path(exe))) << "the lock is deleted when its handle closes";
  const auto after_update = get_hardware_key(cache, sources);
  ASSERT_FALSE(after_update.has_value()) << "the cached error was not kept";
  EXPECT_EQ(after_update.error(), expected);
  EXPECT_EQ(children, 1);
}

// A stand-in child for outputs the client never gives.
class HashCommandDouble : public testing::Test {
 protected:
  const std::wstring exe = path_directory(current_exe_path().value()) + L"\\hash_command_double.exe";
  void TearDown() override {
    for (const wchar_t* name : {L"HASH_DOUBLE_ERR_BYTES", L"HASH_DOUBLE_OUT", L"HASH_DOUBLE_EXIT"})
      SetEnvironmentVariableW(name, nullptr);
  }
  // The runner, with a deadline: a runner that reads one pipe after the other would hang.
  std::expected<HashCommandOutput, std::string> run() {
    auto done = std::make_shared<std::promise<std::expected<HashCommandOutput, std::string>>>();
    auto result = done->get_future();
    std::thread([done, exe = exe] { done->set_value(run_hardware_hash_command(exe)); }).detach();
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the child's output was not read to its end";
      std::_Exit(1);
    }
    return result.get();
  }
};

TEST_F(HashCommandDouble, FullErrorPipeBeforeOutputDoesNotBlock) {
  SetEnvironmentVariableW(L"HASH_DOUBLE_ERR_BYTES", L"1048576");
  SetEnvironmentVariableW(L"HASH_DOUBLE_OUT", L"log\r\n000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const auto child = run();
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->err.size(), 1048576u);
  EXPECT_EQ(to_hex_string(parse_hardware_key_output(child->out).value()),
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}

TEST_F(HashCommandDouble, FullExitCodeIsReadAsSigned) {
  SetEnvironmentVariableW(L"HASH_DOUBLE_ERR_BYTES", L"3");
  SetEnvironmentVariableW(L"HASH_DOUBLE_EXIT", L"3221225477");  // 0xC0000005, an access violation
  const auto child = run();
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->exit_code, -1073741819);
  EXPECT_EQ(key_from_hash_command(*child, [] { return std::optional<HardwareKey>(); }).error(),
            "Hardware hash command failed with exit code Some(-1073741819): eee");
}

}  // namespace
