#include "framework/gtk/print_pdf.h"

#include "framework/glib_ptr.h"
#include "framework/gtk/main_thread.h"

#include <glib/gstdio.h>
#include <gtk/gtkunixprint.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace fw::gtk {

namespace {

// One print, owned by the operation's signal data: a private folder of its
// own (mode 0700), the file in it and the caller's answer.
struct PrintJob {
  std::string folder;
  std::string file;
  std::string error;
  std::function<void(Result<std::string>)> done;

  ~PrintJob() {
    if (!file.empty()) g_remove(file.c_str());
    if (!folder.empty()) g_rmdir(folder.c_str());
  }
};

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) noexcept {
  static_cast<PrintJob*>(data)->error =
      error && error->message ? error->message : "the print failed";
}

void on_print_finished(WebKitPrintOperation* op, gpointer data) noexcept {
  auto* job = static_cast<PrintJob*>(data);
  guarded("print finished", [&] {
    // The reference made with the operation, dropped once WebKit is done.
    g_idle_add(
        +[](gpointer op) -> gboolean {
          g_object_unref(op);
          return G_SOURCE_REMOVE;
        },
        op);
    if (!job->done) return;
    auto done = std::move(job->done);
    job->done = nullptr;
    if (!job->error.empty()) {
      done(err(job->error));
      return;
    }
    std::ifstream in(job->file, std::ios::binary);
    if (!in) {
      done(err("the print left no file"));
      return;
    }
    done(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  });
}

}  // namespace

namespace {

// GTK's print-to-file printer, known by its backend: its name ("Print to
// File") is translated, so no name is matched.
bool is_file_printer(GtkPrinter* printer) {
  if (GtkPrintBackend* backend = gtk_printer_get_backend(printer))
    return g_strcmp0(G_OBJECT_TYPE_NAME(backend), "GtkPrintBackendFile") == 0;
  return gtk_printer_is_virtual(printer) && gtk_printer_accepts_pdf(printer);
}

// One search for the file printer, then the print itself.
struct PrinterSearch {
  GObjectPtr<WebKitWebView> view;
  std::unique_ptr<PrintJob> job;
  std::string printer;
};

void print_with(WebKitWebView* view, std::unique_ptr<PrintJob> job, const std::string& printer) {
  GUniquePtr<char> uri(g_filename_to_uri(job->file.c_str(), nullptr, nullptr));
  GObjectPtr<GtkPrintSettings> settings =
      GObjectPtr<GtkPrintSettings>::adopt(gtk_print_settings_new());
  gtk_print_settings_set_printer(settings.get(), printer.c_str());
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());

  // Our reference keeps the operation, and with it the job, until the
  // print has finished; it is dropped from the main loop right after.
  WebKitPrintOperation* op = webkit_print_operation_new(view);
  webkit_print_operation_set_print_settings(op, settings.get());
  PrintJob* raw = job.get();
  g_object_set_data_full(G_OBJECT(op), "zav-print", job.release(),
                         [](gpointer p) { delete static_cast<PrintJob*>(p); });
  g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), raw);
  g_signal_connect(op, "finished", G_CALLBACK(on_print_finished), raw);
  webkit_print_operation_print(op);
}

gboolean on_printer(GtkPrinter* printer, gpointer data) noexcept {
  auto* search = static_cast<PrinterSearch*>(data);
  if (!is_file_printer(printer)) return FALSE;
  search->printer = gtk_printer_get_name(printer);
  return TRUE;
}

// The search has ended, with or without the printer.
void on_search_done(gpointer data) noexcept {
  std::unique_ptr<PrinterSearch> search(static_cast<PrinterSearch*>(data));
  guarded("print printer search", [&] {
    if (search->printer.empty()) {
      auto answer = std::move(search->job->done);
      if (answer) answer(err("no print-to-file printer is available"));
      return;
    }
    print_with(search->view.get(), std::move(search->job), search->printer);
  });
}

}  // namespace

void print_to_pdf(WebKitWebView* view, std::function<void(Result<std::string>)> done) {
  auto job = std::make_unique<PrintJob>();
  job->done = std::move(done);
  GUniquePtr<GError> error;
  GUniquePtr<char> folder(g_dir_make_tmp("zav-print-XXXXXX", out_ptr(error)));
  if (!folder) {
    auto answer = std::move(job->done);
    guarded("print result",
            [&] { answer(err(error ? error->message : "no folder for the print")); });
    return;
  }
  job->folder = folder.get();
  job->file = job->folder + "/page.pdf";
  auto search = std::make_unique<PrinterSearch>();
  search->view = GObjectPtr<WebKitWebView>::retain(view);
  search->job = std::move(job);
  // Printers arrive from the main loop; the search ends as soon as the file
  // printer is among them.
  gtk_enumerate_printers(on_printer, search.release(), on_search_done, FALSE);
}

}  // namespace fw::gtk
