#pragma once

// The one answer to a call a page posted: resolves the page's Promise with
// {"ok": value} or {"err": value}, or rejects it outright for a call that is
// refused. Used on the main thread; move it there to answer from elsewhere.

#include <webkit2/webkit2.h>

#include <boost/json/value.hpp>
#include <string_view>

namespace holvex::shell {

class PageReply {
public:
    PageReply(WebKitScriptMessageReply* reply, JSCValue* message);
    PageReply(PageReply&& other) noexcept;
    PageReply& operator=(PageReply&&) = delete;
    ~PageReply();

    void ok(const boost::json::value& value);
    void err(const boost::json::value& value);
    // Rejects the Promise with an Error carrying `why`.
    void refuse(std::string_view why);

private:
    void send(std::string_view key, const boost::json::value& value);
    void release();

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

}  // namespace holvex::shell
