/*
 * Tests the installer of the scheduled update task: building its XML document from author, task
 * name and command, escaping values, validating the document, forming the start boundary and
 * turning errors into user texts. The install and uninstall sequences run against FakeScheduler,
 * which records each Task Scheduler step and can fail a chosen one, so the tests can check the
 * order of calls and that nothing follows a failure. ThreadErrorInfo leaves an error object on the
 * thread the way a failing call would, so com_error's reading of it can be checked. The last
 * fixture works against the real Task Scheduler with a task of its own, removed again in TearDown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/com_ptr.h"
#include "base/utf.h"
#include "task_schedule_install/restricted_error_info.h"
#include "task_schedule_install/task_schedule_install.h"

namespace {

// Author, task name and command, in that order; the command holds an ampersand, an apostrophe and
// double quotes, so the golden document shows each of them escaped.
const TaskTexts kProductTexts{"Norvane GmbH", "Norvane Desktop Client Update",
                              "C:\\Program Files\\Norvane & Sons' \"Client\"\\desktop-client.exe"};

// The whole document for kProductTexts, started on 27 March 2025.
constexpr std::string_view kGoldenDocument = R"xml(<?xml version="1.0"?>
      <Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
        <RegistrationInfo>
          <Author>Norvane GmbH</Author>
          <URI>\Norvane Desktop Client Update</URI>
        </RegistrationInfo>
        <Triggers>
          <CalendarTrigger id="Schedule1">
            <StartBoundary>2025-03-27T06:30:00</StartBoundary>
            <Enabled>true</Enabled>
            <ScheduleByDay>
              <DaysInterval>1</DaysInterval>
            </ScheduleByDay>
            <Repetition>
              <!-- Alle 1 Stunde -->
              <Interval>PT1H</Interval>
              <!-- Gilt für 24 Stunden (kann bei Bedarf angepasst werden) -->
              <Duration>PT24H</Duration>
              <!-- Task nicht am Ende der 24 Stunden beenden -->
              <StopAtDurationEnd>false</StopAtDurationEnd>
            </Repetition>
          </CalendarTrigger>
        </Triggers>
        <Principals>
          <Principal id="Author">
            <UserId>S-1-5-18</UserId>
            <RunLevel>HighestAvailable</RunLevel>
          </Principal>
        </Principals>
        <Settings>
          <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>
          <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
          <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>
          <AllowHardTerminate>true</AllowHardTerminate>
          <StartWhenAvailable>true</StartWhenAvailable>
          <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>
          <AllowStartOnDemand>true</AllowStartOnDemand>
          <Enabled>true</Enabled>
          <Hidden>false</Hidden>
          <RunOnlyIfIdle>false</RunOnlyIfIdle>
          <WakeToRun>false</WakeToRun>
          <ExecutionTimeLimit>PT30M</ExecutionTimeLimit>
          <Priority>5</Priority>
        </Settings>
        <Actions Context="Author">
          <Exec>
            <Command>C:\Program Files\Norvane &amp; Sons&apos; &quot;Client&quot;\desktop-client.exe</Command>
            <Arguments>update</Arguments>
          </Exec>
        </Actions>
      </Task>)xml";

// Only date and time of day are set; day of week and milliseconds stay zero.
SYSTEMTIME local_time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second = 0) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

// Collapses a result to one value for comparison: S_OK on success, the ComError's HRESULT, and
// E_UNEXPECTED for any other kind of error, InvalidXml included.
HRESULT hresult_of(const TaskResult<void>& r) {
  if (r) return S_OK;
  const auto* com = std::get_if<ComError>(&r.error());
  return com ? com->hresult : E_UNEXPECTED;
}

bool is_invalid_xml(const TaskResult<void>& r) { return !r && std::holds_alternative<InvalidXml>(r.error()); }

// ---- the document ----

TEST(TaskXml, MatchesTheGoldenDocumentByteForByte) {
  // The start boundary is passed in as text, so the document does not depend on the clock.
  const std::string document = build_task_xml(kProductTexts, "2025-03-27T06:30:00");
  EXPECT_EQ(document, kGoldenDocument);
  // Exactly fifty line feeds and no CR or tab: the document uses LF line ends, spaces for
  // indenting and no line break after the closing tag.
  EXPECT_EQ(std::count(document.begin(), document.end(), '\n'), 50);
  EXPECT_EQ(document.find_first_of("\r\t"), std::string::npos);
  EXPECT_TRUE(validate_task_xml(document)) << "the golden document parses";
}

// The author stays "A&amp;B" rather than becoming "A&amp;amp;B", so author and name are inserted
// unescaped; the placeholder-like values come out literally, so inserted text is never scanned
// again for placeholders.
TEST(TaskXml, AuthorAndNameGoInUnchangedAndValuesAreNotReadAsPlaceholders) {
  const std::string document = build_task_xml({"A&amp;B", "X'Y", "{{author}}"}, "{{task_name}}");
  EXPECT_NE(document.find("<Author>A&amp;B</Author>"), std::string::npos);
  EXPECT_NE(document.find("<URI>\\X'Y</URI>"), std::string::npos);
  EXPECT_NE(document.find("<Command>{{author}}</Command>"), std::string::npos);
  EXPECT_NE(document.find("<StartBoundary>{{task_name}}</StartBoundary>"), std::string::npos);
}

struct EscapeCase {
  const char* name;
  std::string_view text;
  std::string_view escaped;
};

class EscapeXmlValue : public testing::TestWithParam<EscapeCase> {};

// The seven are & < > " ' LF and CR; backslash, tab and non-ASCII UTF-8 bytes pass through, and an
// existing entity is not recognised but escaped again.
TEST_P(EscapeXmlValue, ReplacesTheSevenCharactersOnly) {
  EXPECT_EQ(escape_xml_value(GetParam().text), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeXmlValue,
    testing::Values(EscapeCase{"ampersand", "a&b", "a&amp;b"}, EscapeCase{"less_than", "<", "&lt;"},
                    EscapeCase{"greater_than", ">", "&gt;"}, EscapeCase{"double_quote", "\"", "&quot;"},
                    EscapeCase{"apostrophe", "'", "&apos;"}, EscapeCase{"line_feed", "\n", "&#xA;"},
                    EscapeCase{"carriage_return", "\r", "&#xD;"},
                    EscapeCase{"others_unchanged", "C:\\x\ty;=%ü€", "C:\\x\ty;=%ü€"},
                    EscapeCase{"already_escaped_is_escaped_again", "&amp;", "&amp;amp;"},
                    EscapeCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the local date of the given time is kept and task_start_time_text is appended, so 00:30 and
// 23:59:59 give the same 06:30:00; a three-digit year is zero-padded to four digits.
TEST(StartBoundary, IsTheLocalDateAtHalfPastSix) {
  EXPECT_EQ(task_start_time_text(), "06:30:00");
  EXPECT_EQ(start_boundary_text(local_time(2025, 3, 27, 0, 30)), "2025-03-27T06:30:00");
  EXPECT_EQ(start_boundary_text(local_time(2024, 1, 5, 23, 59, 59)), "2024-01-05T06:30:00");
  EXPECT_EQ(start_boundary_text(local_time(999, 12, 31, 6, 30)), "0999-12-31T06:30:00");
}

struct XmlCase {
  const char* name;
  TaskTexts texts;
};

// Only faults that Wine's XmlLite refuses as well: it lets bare ampersands, unknown entities,
// undeclared prefixes, invalid UTF-8 and a missing last end tag through.
class InvalidDocument : public testing::TestWithParam<XmlCase> {};

// Each case puts markup into the unescaped author or name, so the built document is malformed and
// validation must answer InvalidXml.
TEST_P(InvalidDocument, IsRefusedAsInvalidXml) {
  EXPECT_TRUE(is_invalid_xml(validate_task_xml(build_task_xml(GetParam().texts, "2025-03-27T06:30:00"))));
}

// second_root_element closes the open tags from inside the author text and opens a new Task, which
// leaves the document with two root elements.
INSTANTIATE_TEST_SUITE_P(
    Table, InvalidDocument,
    testing::Values(XmlCase{"less_than_in_text", {"A<B", "T", "C:\\a.exe"}},
                    XmlCase{"mismatched_end_tag", {"A", "T</Author>", "C:\\a.exe"}},
                    XmlCase{"second_root_element", {"</Author></RegistrationInfo></Task><Task><RegistrationInfo><Author>", "T",
                                                    "C:\\a.exe"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidateTaskXml, AcceptsEverythingEscapedAndRefusesAnEmptyText) {
  // All seven escaped characters in the command and the start boundary still give a well-formed
  // document; an empty text is refused as InvalidXml.
  EXPECT_TRUE(validate_task_xml(build_task_xml({"A", "T", "a&b<c>d\"e'f\r\ng"}, "<&>'\"")));
  EXPECT_TRUE(is_invalid_xml(validate_task_xml("")));
}

// ---- the error text ----

struct TextCase {
  const char* name;
  TaskScheduleError error;
  std::string text;
};

class ErrorText : public testing::TestWithParam<TextCase> {};

TEST_P(ErrorText, IsExact) { EXPECT_EQ(fmt_task_schedule_error(GetParam().error), GetParam().text); }

// kNoSystemText is a code for which no system message is found, so the table expects it printed as
// hex alone; hex is printed in upper case with eight digits.
constexpr HRESULT kMalformedXml = static_cast<HRESULT>(0x80041317);
constexpr HRESULT kNoSystemText = static_cast<HRESULT>(0x8FFF1234);
// E_ACCESSDENIED always gives this text, whatever details come with it.
const std::string kAdministrator = "You do not have the required permissions. Maybe you should retry as Administrator?";

// Order of choice: the restricted description trimmed, else the plain one trimmed, else the bare
// hex; details carrying a different HRESULT are ignored. Example: "The XML is bad.\r\n \t" trims
// to "The XML is bad." and becomes "Failed with error 'The XML is bad. (0x80041317)'".
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorText,
    testing::Values(
        TextCase{"invalid_xml", InvalidXml{}, "Internally generated task xml is invalid"},
        TextCase{"access_denied", ComError{E_ACCESSDENIED, std::nullopt}, kAdministrator},
        TextCase{"access_denied_despite_details",
                 ComError{E_ACCESSDENIED, RestrictedErrorDetails{E_ACCESSDENIED, "d", "r"}}, kAdministrator},
        TextCase{"no_message_gives_the_hresult_alone", ComError{kNoSystemText, std::nullopt},
                 "Failed with error '0x8FFF1234'"},
        TextCase{"restricted_description_first",
                 ComError{kMalformedXml, RestrictedErrorDetails{kMalformedXml, "plain", "The XML is bad.\r\n \t"}},
                 "Failed with error 'The XML is bad. (0x80041317)'"},
        TextCase{"plain_description_when_restricted_is_empty",
                 ComError{kMalformedXml, RestrictedErrorDetails{kMalformedXml, "Plain text.\n", ""}},
                 "Failed with error 'Plain text. (0x80041317)'"},
        TextCase{"details_of_another_hresult_are_not_used",
                 ComError{kNoSystemText, RestrictedErrorDetails{E_FAIL, "plain", "restricted"}},
                 "Failed with error '0x8FFF1234'"},
        TextCase{"white_space_only_description_gives_the_hresult_alone",
                 ComError{kMalformedXml, RestrictedErrorDetails{kMalformedXml, "", " \r\n"}},
                 "Failed with error '0x80041317'"}),
    [](const auto& info) { return std::string(info.param.name); });

// The system's own text: present, trimmed, followed by the code.
void expect_system_text(const std::string& text, const std::string& code) {
  // Only the frame around the system's wording and its trimmed end are checked, not the wording
  // itself.
  const std::string head = "Failed with error '", tail = " (" + code + ")'";
  ASSERT_GT(text.size(), head.size() + tail.size()) << text;
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  const char last = text[text.size() - tail.size() - 1];
  // Characters 9 to 13 are tab, LF, VT, FF and CR; with the space they are the blanks trimming
  // must remove.
  EXPECT_FALSE(last == ' ' || (last >= 9 && last <= 13)) << text;
}

TEST(ErrorText, UsesTheSystemMessageTrimmed) {
  expect_system_text(fmt_task_schedule_error(ComError{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), std::nullopt}),
                     "0x80070002");
  // missing_interface_error carries code zero, printed as 0x00000000, and still gets a system
  // message.
  expect_system_text(fmt_task_schedule_error(missing_interface_error()), "0x00000000");
}

// An error object as a failing call would leave it on the thread.
class ThreadErrorInfo final : public IErrorInfo, public IRestrictedErrorInfo {
 public:
  // The reference count starts at one for the creator; after SetErrorInfo adds its own and the
  // test releases its one, the thread's reference is the last.
  ThreadErrorInfo(HRESULT reported, std::wstring description, std::wstring restricted)
      : reported_(reported), description_(std::move(description)), restricted_(std::move(restricted)) {}
  // IUnknown and IErrorInfo answer through the IErrorInfo base, kIidRestrictedErrorInfo through
  // the other; each successful lookup adds a reference, as COM requires.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IErrorInfo) *out = static_cast<IErrorInfo*>(this);
    else if (iid == kIidRestrictedErrorInfo) *out = static_cast<IRestrictedErrorInfo*>(this);
    else return *out = nullptr, E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Deletes itself once the last reference is released, after the thread's error object has been
  // taken and let go.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* g) override { return *g = GUID_NULL, S_OK; }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* s) override { return *s = nullptr, S_OK; }
  // A fixed text distinct from the constructor's, so a test would notice if this description were
  // used instead of the one from GetErrorDetails.
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* d) override { return *d = SysAllocString(L"IErrorInfo text"), S_OK; }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* f) override { return *f = nullptr, S_OK; }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* c) override { return *c = 0, S_OK; }
  // The BSTRs become the caller's to free; the reported error lets com_error check the details
  // belong to the failing HRESULT.
  HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error, BSTR* restricted,
                                            BSTR* sid) override {
    *description = SysAllocString(description_.c_str());
    *error = reported_;
    *restricted = SysAllocString(restricted_.c_str());
    *sid = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) override { return *reference = nullptr, S_OK; }

 private:
  ULONG refs_ = 1;
  HRESULT reported_;
  std::wstring description_, restricted_;
};

TEST(ComErrorValue, TakesTheThreadsRestrictedErrorInformation) {
  auto* info = new ThreadErrorInfo(kMalformedXml, L"Plain ü", L"Restricted ü");
  // The thread now holds its own reference, so releasing ours next leaves the object alive.
  ASSERT_EQ(SetErrorInfo(0, static_cast<IErrorInfo*>(info)), S_OK);
  info->Release();
  // Both descriptions are converted from UTF-16 to UTF-8, which the non-ASCII character checks.
  const ComError error = com_error(kMalformedXml);
  EXPECT_EQ(error.hresult, kMalformedXml);
  ASSERT_TRUE(error.restricted);
  EXPECT_EQ(error.restricted->error, kMalformedXml);
  EXPECT_EQ(error.restricted->description, "Plain ü");
  EXPECT_EQ(error.restricted->restricted_description, "Restricted ü");
  EXPECT_EQ(fmt_task_schedule_error(error), "Failed with error 'Restricted ü (0x80041317)'");
  // After the first com_error call no restricted details are found on the thread.
  EXPECT_FALSE(com_error(E_FAIL).restricted) << "taken once: the thread's information is cleared";
}

TEST(ComErrorValue, PlainErrorInformationIsNotUsed) {
  // CreateErrorInfo gives an error object with plain IErrorInfo only, which com_error must not
  // take as restricted details.
  com_ptr<ICreateErrorInfo> created;
  ASSERT_EQ(CreateErrorInfo(created.put()), S_OK);
  created->SetDescription(const_cast<LPOLESTR>(L"plain only"));
  com_ptr<IErrorInfo> info;
  ASSERT_EQ(created->QueryInterface(IID_IErrorInfo, info.put_void()), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
  EXPECT_FALSE(com_error(kNoSystemText).restricted);
  // Asked a second time, com_error still yields no details.
  EXPECT_FALSE(com_error(kNoSystemText).restricted);
}

// ---- the sequence of Task Scheduler calls ----

enum class Step { CreateService, Connect, GetRootFolder, NewTask, PutXmlText, RegisterTaskDefinition, DeleteTask };

// Records each call and fails the chosen one.
class FakeScheduler final : public TaskScheduler {
 public:
  std::vector<Step> calls;
  std::wstring xml, registered_name, deleted_name;
  // Empty means no step fails; comparing an empty optional with a step is false.
  std::optional<Step> fail_at;
  // Returned for the step named by fail_at; the tests replace it to set the HRESULT.
  ComError failure{E_FAIL, std::nullopt};

  TaskResult<void> create_service() override { return record(Step::CreateService); }
  TaskResult<void> connect() override { return record(Step::Connect); }
  TaskResult<void> get_root_folder() override { return record(Step::GetRootFolder); }
  TaskResult<void> new_task() override { return record(Step::NewTask); }
  TaskResult<void> put_xml_text(const std::wstring& text) override {
    xml = text;
    return record(Step::PutXmlText);
  }
  TaskResult<void> register_task_definition(const std::wstring& name) override {
    registered_name = name;
    return record(Step::RegisterTaskDefinition);
  }
  TaskResult<void> delete_task(const std::wstring& name) override {
    deleted_name = name;
    return record(Step::DeleteTask);
  }

 private:
  TaskResult<void> record(Step step) {
    // The call is recorded before the failure check, so the failing step appears last in calls.
    calls.push_back(step);
    if (fail_at == step) return std::unexpected(failure);
    return {};
  }
};

// The order the install and uninstall functions must call the scheduler in; SchedulerFailure cuts
// these lists at the failing step.
const std::vector<Step> kInstallSteps{Step::CreateService, Step::Connect,    Step::GetRootFolder,
                                      Step::NewTask,       Step::PutXmlText, Step::RegisterTaskDefinition};
const std::vector<Step> kUninstallSteps{Step::CreateService, Step::Connect, Step::GetRootFolder, Step::DeleteTask};

TEST(InstallSequence, RegistersTheDocumentOfTheLocalDateUnderTheTaskName) {
  FakeScheduler fake;
  // Half past midnight local time: the local date counts, whatever the UTC date is.
  ASSERT_TRUE(install_upgrade_task_with(kProductTexts, local_time(2025, 3, 27, 0, 30), fake));
  EXPECT_EQ(fake.calls, kInstallSteps);
  // The golden document, converted to UTF-16, shows that the local date and the product texts
  // reach the scheduler unchanged.
  EXPECT_EQ(fake.xml, *utf8_to_utf16(kGoldenDocument));
  EXPECT_EQ(fake.registered_name, L"Norvane Desktop Client Update");
}

TEST(InstallSequence, InvalidDocumentMakesNoSchedulerCall) {
  // Text that is not UTF-8 is refused even where the parser lets it through.
  for (const TaskTexts& texts : {TaskTexts{"A<B", "T", "C:\\a.exe"}, TaskTexts{"A", "T", "C:\\\xff\xfe.exe"}}) {
    FakeScheduler fake;
    EXPECT_TRUE(is_invalid_xml(install_upgrade_task_with(texts, local_time(2025, 1, 1, 9, 0), fake)));
    // Validation runs before create_service, so a refused document leaves the fake without a
    // single call.
    EXPECT_TRUE(fake.calls.empty());
  }
}

TEST(UninstallSequence, DeletesTheTaskByName) {
  FakeScheduler fake;
  ASSERT_TRUE(uninstall_upgrade_task_with("Norvane Desktop Client Update", fake));
  EXPECT_EQ(fake.calls, kUninstallSteps);
  EXPECT_EQ(fake.deleted_name, L"Norvane Desktop Client Update");
}

struct FailureCase {
  const char* name;
  bool install;
  Step step;
  HRESULT hresult;
  std::string text;
};

class SchedulerFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(SchedulerFailure, EndsTheOperationAtThatCallWithItsError) {
  const FailureCase& c = GetParam();
  FakeScheduler fake;
  fake.fail_at = c.step;
  fake.failure = ComError{c.hresult, std::nullopt};
  const TaskResult<void> r = c.install
                                 ? install_upgrade_task_with(kProductTexts, local_time(2025, 3, 27, 12, 0), fake)
                                 : uninstall_upgrade_task_with("T", fake);
  ASSERT_FALSE(r);
  EXPECT_EQ(hresult_of(r), c.hresult);
  EXPECT_EQ(fmt_task_schedule_error(r.error()), c.text);
  const std::vector<Step>& all = c.install ? kInstallSteps : kUninstallSteps;
  // Expected calls run up to and including the failing step; for Step::Connect on install that is
  // CreateService and Connect.
  const auto end = std::find(all.begin(), all.end(), c.step) + 1;
  EXPECT_EQ(fake.calls, std::vector<Step>(all.begin(), end)) << "no later call is made";
}

// Every install step and three uninstall steps fail in turn; the denied ones show that
// E_ACCESSDENIED becomes the Administrator text at any step.
INSTANTIATE_TEST_SUITE_P(
    Table, SchedulerFailure,
    testing::Values(
        FailureCase{"install_create_service", true, Step::CreateService, kNoSystemText, "Failed with error '0x8FFF1234'"},
        FailureCase{"install_connect", true, Step::Connect, kNoSystemText, "Failed with error '0x8FFF1234'"},
        FailureCase{"install_root_folder", true, Step::GetRootFolder, kNoSystemText, "Failed with error '0x8FFF1234'"},
        FailureCase{"install_new_task", true, Step::NewTask, kNoSystemText, "Failed with error '0x8FFF1234'"},
        FailureCase{"install_xml_text", true, Step::PutXmlText, kNoSystemText, "Failed with error '0x8FFF1234'"},
        FailureCase{"install_register_denied", true, Step::RegisterTaskDefinition, E_ACCESSDENIED, kAdministrator},
        FailureCase{"uninstall_connect_denied", false, Step::Connect, E_ACCESSDENIED, kAdministrator},
        FailureCase{"uninstall_root_folder", false, Step::GetRootFolder, kNoSystemText,
                    "Failed with error '0x8FFF1234'"},
        FailureCase{"uninstall_delete_denied", false, Step::DeleteTask, E_ACCESSDENIED, kAdministrator}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the real Task Scheduler ----

// A task of the test's own, looked up through a connection of the test's own.
class RealTaskScheduler : public testing::Test {
 protected:
  // Unique per test run so the real scheduler holds no leftover task of that name.
  std::string name;
  TaskTexts texts;
  const std::string exe = "C:\\Program Files\\Norvane & Sons' Client\\desktop-client.exe";

  void SetUp() override {
    GUID g;
    // The GUID's first field as eight hex digits becomes the task name's suffix; suffix holds
    // those eight digits and the closing NUL.
    CoCreateGuid(&g);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08lx", g.Data1);
    name = std::string("Norvane Test Task ") + suffix;
    texts = {"Norvane GmbH", name, exe};
  }
  // Uninstalls whatever happened and ignores the result, so a failed test leaves no task behind;
  // after a test that already removed it this call just fails.
  void TearDown() override { (void)uninstall_upgrade_task(name); }

  // GetTask's HRESULT. What the scheduler keeps of the definition is not compared: Wine drops
  // triggers, principal and the action's command from it.
  HRESULT find_task() {
    // Uses a connection of its own rather than the code under test, so a found task does not
    // depend on that code's lookup.
    auto service = create_task_service();
    if (!service) return hresult_of(std::unexpected(service.error()));
    VARIANT empty;
    VariantInit(&empty);
    // Empty VARIANTs connect to the local machine as the current user.
    HRESULT hr = (*service)->Connect(empty, empty, empty, empty);
    if (FAILED(hr)) return hr;
    com_ptr<ITaskFolder> root;
    const unique_bstr root_path(L"\\"), task_path(*utf8_to_utf16(name));
    if (FAILED(hr = (*service)->GetFolder(root_path.get(), root.put()))) return hr;
    com_ptr<IRegisteredTask> task;
    return root->GetTask(task_path.get(), task.put());
  }
};

TEST_F(RealTaskScheduler, InstallReplaceUninstallAndUninstallAgain) {
  ASSERT_EQ(hresult_of(install_upgrade_task(texts)), S_OK);
  EXPECT_EQ(find_task(), S_OK);

  EXPECT_EQ(hresult_of(install_upgrade_task(texts)), S_OK) << "a second install replaces the task";
  EXPECT_EQ(find_task(), S_OK);

  ASSERT_EQ(hresult_of(uninstall_upgrade_task(name)), S_OK);
  // Once removed, GetTask fails with the file-not-found code, 0x80070002.
  EXPECT_EQ(find_task(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

  const TaskResult<void> again = uninstall_upgrade_task(name);
  // Removing an absent task fails with that same code and the system's trimmed text.
  EXPECT_EQ(hresult_of(again), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ASSERT_FALSE(again);
  expect_system_text(fmt_task_schedule_error(again.error()), "0x80070002");
}

TEST_F(RealTaskScheduler, RefusedDefinitionGivesTheCallsHresult) {
  // Drives ComTaskScheduler step by step up to put_xml_text, so the HRESULT of the call that
  // refuses the definition reaches the result unchanged.
  ComTaskScheduler scheduler;
  ASSERT_TRUE(scheduler.create_service());
  ASSERT_TRUE(scheduler.connect());
  ASSERT_TRUE(scheduler.get_root_folder());
  ASSERT_TRUE(scheduler.new_task());
  EXPECT_EQ(hresult_of(scheduler.put_xml_text(L"<Task version=\"1.2\"><Actions>")), kMalformedXml);
}

}  // namespace
