/*
 * Answers the fill scripts' document messages through rows added to the cockpit link's table, each
 * pairing a message type with a handler and a sender rule. The PDF message is decoded by the
 * strict Base64 reader and passed on to post_illustration_pdf, while the two signed-copy messages
 * go straight to the expectation's own functions. Decoding errors and refused senders come back as
 * JSON with `ok` false.
 */
#include "documents/document_messages.h"

#include "base/evlog.h"
#include "documents/companion.h"
#include "documents/post_pdf.h"
#include "documents/services.h"
#include "documents/signed_copy.h"

#include <cstdint>

namespace documents {

namespace {

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The symbol is given as its byte value, which keeps unprintable bytes out of the text: '!' at
// offset 4 reads "Invalid symbol 33, offset 4."
std::string symbol_error(const char* what, unsigned char c, std::size_t at) {
  return std::string(what) + " " + std::to_string(c) + ", offset " + std::to_string(at) + ".";
}

fw::Json refused_sender(const cockpit_link::BgMessage& m) {
  base::evlog("dock-download", {{"action", "refused-sender"},
                                {"origin", m.caller.origin.scheme + "://" + m.caller.origin.host},
                                {"type", m.msg.value("type", std::string())},
                                {"webview", m.caller.webview}});
  return {{"error", "the documents answer only their own carrier's pages"}, {"ok", false}};
}

fw::Json illustration_pdf(fw::App& app, const fw::Json& msg) {
  // A missing or non-text pdf_b64 becomes empty text, which decodes without error, so
  // post_illustration_pdf must cope with an empty PDF.
  const std::string text = msg.contains("pdf_b64") && msg["pdf_b64"].is_string()
                               ? msg["pdf_b64"].get<std::string>()
                               : "";
  auto pdf = decode_base64_strict(text);
  if (!pdf) return {{"error", "bad pdf_b64: " + pdf.error()}, {"ok", false}};
  const fw::Json meta = msg.contains("meta") ? msg["meta"] : fw::Json::object();
  return post_illustration_pdf(app, *pdf, meta);
}

}  // namespace

fw::Result<std::string> decode_base64_strict(std::string_view text) {
  std::size_t data = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      data = i;
      break;
    }
    if (symbol_value(c) < 0) return fw::err(symbol_error("Invalid symbol", c, i));
  }
  // Only '=' may follow the first '=', and only where a group needs it.
  for (std::size_t i = data; i < text.size(); ++i)
    if (text[i] != '=')
      return fw::err(symbol_error("Invalid symbol", static_cast<unsigned char>(text[i]), i));
  const std::size_t rest = data % 4;
  if (rest == 1) return fw::err("Invalid input length: " + std::to_string(data));
  const std::size_t pad = text.size() - data;
  if (rest == 0 && pad > 0) return fw::err(symbol_error("Invalid symbol", '=', data));
  // Two symbols left over need two '=', three need one, none needs none. A single leftover symbol
  // was refused above because its 6 bits cannot fill a byte.
  if (pad != (4 - rest) % 4) return fw::err(std::string("Invalid padding"));
  if (rest != 0) {
    const auto last = static_cast<unsigned char>(text[data - 1]);
    // Two leftover symbols carry 12 bits for one byte, three carry 18 for two, leaving 4 or 2 bits
    // that must be zero. "TWE=" passes as E is 4; "TWF=" fails as F is 5.
    const int unused = rest == 2 ? 0x0F : 0x03;
    if (symbol_value(last) & unused)
      return fw::err(symbol_error("Invalid last symbol", last, data - 1));
  }
  std::string out;
  out.reserve(data / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data; ++i) {
    acc =
        (acc << 6) | static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    // At most one byte is ready per symbol. For "TWE=", W brings 12 bits, giving 'M' and leaving
    // 4; E makes 10, giving 'a' and leaving 2. Older bits shifted out of acc are already written.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

void add_download_rows(cockpit_link::BgTable& table) {
  // Shared by both signed-copy rows; it shuts out the companion webview even when that shows a
  // page of the same carrier.
  const cockpit_link::SenderRule fg{
      .carrier_page = true, .carrier = "fg", .never_webview = kCompanionLabel};
  table.add({"zav-illustration-pdf",
             [](const cockpit_link::BgMessage& m) { return illustration_pdf(m.app, m.msg); },
             {.carrier_page = true},
             {}});
  table.add({"zav-fg-signed-expect",
             [](const cockpit_link::BgMessage& m) { return signed_expect_arm(m.app, m.msg); }, fg,
             refused_sender});
  table.add({"zav-fg-signed-status",
             [](const cockpit_link::BgMessage& m) { return signed_expect_status(m.app); }, fg,
             refused_sender});
}

}  // namespace documents
