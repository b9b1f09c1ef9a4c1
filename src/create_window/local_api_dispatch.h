#pragma once
// Carrying out one local-API call for a page of the service.
#include <string>

#include "create_window/ui_state.h"
#include "function_call/function_call.h"
#include "function_call/reply.h"

// source: the address of the document that posted the call.
ReplyOutcome execute_function_call(const FunctionCall& call, const std::wstring& source, sqlite3* connection);
