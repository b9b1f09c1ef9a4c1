#pragma once
// Registers and removes the scheduled task that runs `<exe> update` hourly as the local
// system account.
#include <windows.h>

#include <string_view>

#include "task_schedule_install/task_schedule_error.h"
#include "task_schedule_install/task_scheduler.h"
#include "task_schedule_install/task_xml.h"

// Creates or replaces the task `texts.task_name` in the root folder, starting today (local
// date) at TASK_START_TIME.
TaskResult<void> install_upgrade_task(const TaskTexts& texts);
TaskResult<void> uninstall_upgrade_task(std::string_view task_name);

// The same steps with the local time and the Task Scheduler given.
TaskResult<void> install_upgrade_task_with(const TaskTexts& texts, const SYSTEMTIME& local_now,
                                           TaskScheduler& scheduler);
TaskResult<void> uninstall_upgrade_task_with(std::string_view task_name, TaskScheduler& scheduler);
