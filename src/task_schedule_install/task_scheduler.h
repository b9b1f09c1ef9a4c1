#pragma once
// The Task Scheduler calls that installation and removal make, behind a small interface so
// tests can make any call fail; ComTaskScheduler is the real one, over Task Scheduler 2.0 COM.
#include <windows.h>
#include <taskschd.h>

#include <string>

#include "base/com_ptr.h"
#include "task_schedule_install/task_schedule_error.h"

class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  // Each call uses what the earlier ones obtained, in this order.
  virtual TaskResult<void> create_service() = 0;
  virtual TaskResult<void> connect() = 0;  // the local machine, the caller's identity
  virtual TaskResult<void> get_root_folder() = 0;
  virtual TaskResult<void> new_task() = 0;
  virtual TaskResult<void> put_xml_text(const std::wstring& xml) = 0;
  // Creates or replaces the task in the root folder, to run as the local system account.
  virtual TaskResult<void> register_task_definition(const std::wstring& name) = 0;
  virtual TaskResult<void> delete_task(const std::wstring& name) = 0;
};

// Initialises COM in the multithreaded apartment (for the rest of the process), sets the
// process's COM security unless it is already set, and creates an unconnected ITaskService.
TaskResult<com_ptr<ITaskService>> create_task_service();

// Holds the interfaces obtained so far and releases them when it ends.
class ComTaskScheduler final : public TaskScheduler {
 public:
  TaskResult<void> create_service() override;
  TaskResult<void> connect() override;
  TaskResult<void> get_root_folder() override;
  TaskResult<void> new_task() override;
  TaskResult<void> put_xml_text(const std::wstring& xml) override;
  TaskResult<void> register_task_definition(const std::wstring& name) override;
  TaskResult<void> delete_task(const std::wstring& name) override;

 private:
  // Released in reverse order: definition, folder, service.
  com_ptr<ITaskService> service_;
  com_ptr<ITaskFolder> folder_;
  com_ptr<ITaskDefinition> definition_;
};
