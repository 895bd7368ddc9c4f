/*
 * Wraps a WebKit script message reply together with the JavaScript context of its message, each
 * held by its own reference, and answers it at most once. ok, err and refuse each release both
 * references after answering, so any later call finds nothing to answer.
 */
#include "shell/page_reply.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <string>
#include <utility>

namespace holvex::shell {

// The context is kept alive so that send can still create its string value in it after the message
// is gone.
PageReply::PageReply(WebKitScriptMessageReply* reply, JSCValue* message)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}

PageReply::PageReply(PageReply&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)), context_(std::exchange(other.context_, nullptr)) {}

PageReply::~PageReply() {
    release();
}

void PageReply::release() {
    if (reply_) webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
    if (context_) g_object_unref(std::exchange(context_, nullptr));
}

void PageReply::send(std::string_view key, const boost::json::value& value) {
    // Nothing is sent once the reply has been answered or moved from.
    if (!reply_) return;
    boost::json::object envelope;
    envelope[key] = value;
    const auto text = boost::json::serialize(envelope);
    JSCValue* reply_value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, reply_value);
    g_object_unref(reply_value);
    release();
}

void PageReply::ok(const boost::json::value& value) {
    send("ok", value);
}
void PageReply::err(const boost::json::value& value) {
    send("err", value);
}

void PageReply::refuse(std::string_view why) {
    if (!reply_) return;
    webkit_script_message_reply_return_error_message(reply_, std::string(why).c_str());
    release();
}

}  // namespace holvex::shell
