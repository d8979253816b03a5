/*
 * Holds the callbacks through which background messages reach the carrier documents. Setters
 * replace the whole stored value under its lock, and readers work on a copy, so a later install
 * does not disturb a call already running.
 */
#include "cockpit/services.h"

#include "base/guarded.h"

#include <utility>

namespace cockpit {

namespace {
base::Guarded<DocumentMessages> DOCUMENT_MESSAGES;
base::Guarded<DocumentHandoffs> DOCUMENT_HANDOFFS;
}  // namespace

void set_document_messages(DocumentMessages handler) { *DOCUMENT_MESSAGES.lock() = std::move(handler); }

void set_document_handoffs(DocumentHandoffs handoffs) { *DOCUMENT_HANDOFFS.lock() = std::move(handoffs); }

DocumentHandoffs document_handoffs() { return DOCUMENT_HANDOFFS.copy(); }

std::optional<fw::Json> document_message(fw::App& app, const fw::Caller& caller, const fw::Json& msg) {
  // Copied out, so the handler runs without the lock.
  DocumentMessages handler = DOCUMENT_MESSAGES.copy();
  // Calling an empty std::function would throw std::bad_function_call.
  if (!handler) return std::nullopt;
  return handler(app, caller, msg);
}

}  // namespace cockpit
