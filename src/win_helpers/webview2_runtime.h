#pragma once
// The browser runtime check of the user-interface start-up, with the install prompt.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Starts a program with a new console, writes `input` to its standard input, closes it and
// waits for the program to end. Tests record the call instead.
using PromptRunner =
    std::function<void(const std::wstring& program, const std::vector<std::wstring>& args, std::string_view input)>;
PromptRunner real_prompt_runner();

// PowerShell in the system directory.
std::wstring powershell_path();

// True when the runtime version query succeeds.
bool webview2_runtime_installed();

// Without a runtime, runs the prompt script through PowerShell; goes on whatever it does.
void ensure_webview2_runtime(const PromptRunner& runner);
void ensure_webview2_runtime();
