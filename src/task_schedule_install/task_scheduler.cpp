/*
 * Wraps the Task Scheduler 2.0 COM calls as TaskResult steps. create_task_service sets up COM and
 * makes the service object. The ComTaskScheduler methods then fill service_, folder_ and
 * definition_ in turn, and each later call dereferences what an earlier one stored. Called out of
 * order, a method reaches a null interface. Every failing HRESULT becomes a ComError that carries
 * the thread's restricted error information.
 */
#include "task_schedule_install/task_scheduler.h"

#include "base/log.h"

namespace {

constexpr std::string_view kTarget = "desktop_client::task_schedule_install";

// The local system account, under which the task runs.
constexpr std::wstring_view kSystemAccount = L"S-1-5-18";

VARIANT empty_variant() {
  VARIANT v;
  VariantInit(&v);  // VT_EMPTY
  return v;
}

// A BSTR that could not be allocated.
std::unexpected<TaskScheduleError> out_of_memory() {
  return std::unexpected<TaskScheduleError>(ComError{E_OUTOFMEMORY, std::nullopt});
}

// A call that succeeded must also have delivered its interface.
template <class T>
TaskResult<void> checked(HRESULT hr, const com_ptr<T>& delivered) {
  // A success without an interface is told apart from a failing HRESULT by the zero HRESULT of
  // missing_interface_error.
  if (FAILED(hr)) return std::unexpected(com_error(hr));
  if (!delivered) return std::unexpected(missing_interface_error());
  return {};
}

TaskResult<void> checked(HRESULT hr) {
  if (FAILED(hr)) return std::unexpected(com_error(hr));
  return {};
}

}  // namespace

TaskResult<com_ptr<ITaskService>> create_task_service() {
  // S_FALSE (COM already initialised on this thread) counts as success. A thread already in a
  // single-threaded apartment fails here.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return std::unexpected(com_error(hr));
  log_debug(kTarget, "CoInitializeEx OK");

  // -1 lets COM choose the authentication services. Calls are authenticated per packet, and the
  // server may impersonate the caller.
  hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE,
                            nullptr, EOAC_NONE, nullptr);
  if (hr == RPC_E_TOO_LATE) log_debug(kTarget, "CoInitializeSecurity skipped");  // set earlier in this process
  else if (FAILED(hr)) return std::unexpected(com_error(hr));

  com_ptr<ITaskService> service;
  hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService, service.put_void());
  if (auto ok = checked(hr, service); !ok) return std::unexpected(ok.error());
  log_debug(kTarget, "CoCreateInstance OK");
  return service;
}

TaskResult<void> ComTaskScheduler::create_service() {
  auto service = create_task_service();
  if (!service) return std::unexpected(service.error());
  service_ = std::move(*service);
  return {};
}

TaskResult<void> ComTaskScheduler::connect() {
  // Empty server, user, domain and password connect to the local machine as the caller.
  return checked(service_->Connect(empty_variant(), empty_variant(), empty_variant(), empty_variant()));
}

TaskResult<void> ComTaskScheduler::get_root_folder() {
  // The root folder's path is a single backslash.
  const unique_bstr root(L"\\");
  if (!root) return out_of_memory();
  return checked(service_->GetFolder(root.get(), folder_.put()), folder_);
}

TaskResult<void> ComTaskScheduler::new_task() { return checked(service_->NewTask(0, definition_.put()), definition_); }

TaskResult<void> ComTaskScheduler::put_xml_text(const std::wstring& xml) {
  const unique_bstr text(xml);
  if (!text) return out_of_memory();
  return checked(definition_->put_XmlText(text.get()));
}

TaskResult<void> ComTaskScheduler::register_task_definition(const std::wstring& name) {
  const unique_bstr path(name), account(kSystemAccount);
  if (!path || !account) return out_of_memory();
  VARIANT user = empty_variant();
  user.vt = VT_BSTR;
  // The VARIANT only borrows the string, so it must not be cleared.
  user.bstrVal = account.get();  // still owned by `account`
  com_ptr<IRegisteredTask> registered;
  // TASK_LOGON_GROUP with the local system account's SID needs no password, so the password
  // VARIANT stays empty.
  const HRESULT hr = folder_->RegisterTaskDefinition(path.get(), definition_.get(), TASK_CREATE_OR_UPDATE, user,
                                                     empty_variant(), TASK_LOGON_GROUP, empty_variant(),
                                                     registered.put());
  return checked(hr, registered);  // `registered` is released right here
}

TaskResult<void> ComTaskScheduler::delete_task(const std::wstring& name) {
  const unique_bstr path(name);
  if (!path) return out_of_memory();
  // The 0 is the flags argument, which the call reserves.
  return checked(folder_->DeleteTask(path.get(), 0));
}
