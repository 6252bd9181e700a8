#pragma once
// The routing table of the web-management site: every request the server
// takes comes to routeRequest on a worker thread, which checks it and picks
// its answer (web/WebAnswers.h sends it). MongooseDaemon documents the
// routes and the serving figures.
#include "web/WebPages.h"

struct mg_connection;
struct mg_request_info;

namespace kvn::web {

// Answers one request; returns the status sent.
int routeRequest(mg_connection* conn, const WebSite& site);

// "/records" and "/": the request's checks (size, admission, body, origin),
// the posted action and the page. Each returns the status it answered with.
int records_page_callback(mg_connection* conn, const mg_request_info* ri, const WebSite& site);
int stations_page_callback(mg_connection* conn, const mg_request_info* ri, const WebSite& site);

}  // namespace kvn::web
