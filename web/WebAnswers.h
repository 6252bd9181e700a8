#pragma once
// The one way out of the web-management site: every answer, a page, a file
// or an error, is written here, on the worker thread that serves the
// request, and every byte goes through writeFully. The routing
// (web/WebRoutes.h) decides which answer a request gets.
#include <sys/stat.h>

#include <string>

#include "web/WebPages.h"

struct mg_connection;

namespace kvn::web {

// The library's limit for a request's head (and for any read or write that
// makes no progress): half-sent requests free their workers after this.
constexpr int kRequestTimeoutMs = 3000;

// Writes all of data to the client. A client that takes nothing for the
// library's whole I/O timeout is given more time, up to 10 s without
// progress, since a download may pause; an error or the server's stop ends
// the answer at once. A client slower than the guard's minimum rate is cut
// by the guard. False when not everything went out.
bool writeFully(mg_connection* conn, const char* data, size_t size, const WebSite& site);

// Writes a status line, the given header lines and, unless headOnly, body.
// Every answer closes its connection.
bool sendResponse(mg_connection* conn, const WebSite& site, int status, const std::string& contentType,
                  const std::string& body, bool headOnly, const std::string& extraHeaders = "");
// Short plain-text error answers (404, 405, 413, 431, 503, ...); returns status.
int sendError(mg_connection* conn, const WebSite& site, int status, bool headOnly,
              const std::string& extraHeaders = "");
// The client's address has as many requests in progress as it may have: 503.
int sendBusy(mg_connection* conn, const WebSite& site, bool headOnly);
const char* statusText(int status);

// A page: 200 with its text (HEAD: the headers only); 503 when the page
// could not be made (the main loop was not reached while stopping).
int sendPage(mg_connection* conn, const WebSite& site, const BuiltPage& page, bool headOnly);
// A page's headers alone, for HEAD (the page is not built).
int sendPageHead(mg_connection* conn, const WebSite& site);

// Sends the file at path with a 200, or a 404 when it is not a regular file
// of its own (see openRegularFile: checked on the opened file, so a swap
// after any earlier check cannot slip a link, folder or device in). The
// request is admitted by the site's guard only then (503 when it is not).
// The content type follows the extension of name.
int sendRegularFile(mg_connection* conn, const WebSite& site, const std::string& path, const std::string& name,
                    bool headOnly, const std::string& extraHeaders);

// "attachment" with the UTF-8 name (RFC 6266) and a plain fallback.
std::string dispositionFor(const std::string& name);

// Opens a file only when it is a regular file itself (no symbolic link, no
// folder, device or pipe; checked on the opened file); -1 otherwise.
int openRegularFile(const std::string& path, struct stat& st);

}  // namespace kvn::web
