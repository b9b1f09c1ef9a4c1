#pragma once
// The local-API handler of one web message, over what it needs of the browser and of the
// windows, so that it runs against a fake browser and fake windows as well as the real ones.
#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "function_call/function_call.h"
#include "function_call/reply.h"

struct sqlite3;
using SharedDb = std::shared_ptr<sqlite3>;

// One web message as the browser gives it, and the way back to the document that posted it.
class PageMessage {
 public:
  virtual ~PageMessage() = default;
  // The text as UTF-8; the browser's failure for a message that is not a string, E_FAIL for
  // one that is not well-formed UTF-16.
  virtual std::expected<std::string_view, HRESULT> text() const = 0;
  // The address of the posting document as it was when it posted; empty when not known.
  virtual std::wstring posted_from() const = 0;
  // The address of the document the sender shows now; empty when not known.
  virtual std::wstring current_source() const = 0;
  // Into the very document that posted, or nowhere; `completed` gets the outcome later
  // (kDocumentGone for a document that has gone). The text is read only within the call.
  virtual HRESULT post_reply(std::string_view reply, std::function<void(HRESULT)> completed) = 0;
};

// What the calls do to the browser windows.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual void record_activity() = 0;  // of the window the message came through
  virtual bool has_overlay() const = 0;
  virtual void set_overlay_open(bool open) = 0;
  virtual void minimize_overlay() = 0;
  virtual void begin_overlay_drag() = 0;  // returns when the user releases the window
  virtual void flash_overlay() = 0;
  virtual void stop_overlay_flashing() = 0;
  virtual void show_main_window() = 0;
};

// Handles one message: reads it, runs the call for an allowed sender, logs, and posts the
// reply; `connection` is held until then. The result is the browser's failure for a message
// without text, else S_OK.
HRESULT handle_web_message(PageMessage& message, WindowOps& windows, SharedDb connection);

// Runs one call for the document at `source` (its address when it posted).
ReplyOutcome execute_function_call(const FunctionCall& call, const std::wstring& source, sqlite3* connection,
                                   WindowOps& windows);
