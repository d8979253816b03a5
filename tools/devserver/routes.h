#pragma once
// The route table and the one entry point that answers a request without a
// socket. Each area of the devserver (cockpit pages, test controls, and later
// the product server's /api/, the carrier portals, the update host) adds its
// routes from a file of its own; routes.cpp lists the areas.

#include "devserver/http.h"
#include "devserver/state.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devserver {

// A request with its target taken apart (percent-decoding done).
struct Incoming {
  const Request& request;
  std::string path;
  std::vector<std::pair<std::string, std::string>> params;  // query, in order

  // The first value of query parameter `name`, or "" when absent.
  std::string param(std::string_view name) const;
};

using Handler = std::function<Response(const Incoming&, State&)>;

enum class Match { exact, prefix };

struct Route {
  std::string method;
  std::string path;
  Match match = Match::exact;
  Handler handler;
};

class RouteTable {
 public:
  void add(std::string method, std::string path, Handler handler);
  // Every path that starts with `prefix` (for trees such as /api/).
  void add_prefix(std::string method, std::string prefix, Handler handler);

  struct Lookup {
    const Route* route = nullptr;
    std::string allowed;  // methods that do serve the path, when `route` is none
  };
  // An exact route wins over a prefix route; the longest prefix wins.
  Lookup find(std::string_view method, std::string_view path) const;

 private:
  std::vector<Route> routes_;
};

// The areas, one file each.
void add_cockpit_routes(RouteTable& table);   // routes_cockpit.cpp
void add_test_routes(RouteTable& table);      // routes_test.cpp
void add_portal_routes(RouteTable& table);    // routes_portal.cpp
void add_update_routes(RouteTable& table);    // routes_updates.cpp
void add_input_routes(RouteTable& table);     // routes_input.cpp
void add_pin_routes(RouteTable& table);       // routes_pin.cpp
void add_document_routes(RouteTable& table);  // routes_documents.cpp
void add_product_routes(RouteTable& table);   // routes_product.cpp
void add_whoami_routes(RouteTable& table);    // routes_whoami.cpp

// Records an /api/ request for /__test/product/requests (routes_product.cpp).
void record_product_request(const Incoming& in, State& state);
void add_message_routes(RouteTable& table);   // routes_messages.cpp
void add_engine_routes(RouteTable& table);    // routes_engine.cpp
void add_download_routes(RouteTable& table);  // routes_downloads.cpp
void add_import_routes(RouteTable& table);    // routes_import.cpp

// All areas, built once.
const RouteTable& route_table();

// Answers one request. Never throws: a bad target is a 400, a handler that
// throws is a 500. HEAD is answered as GET (the session drops the body).
Response handle_request(const Request& request, State& state);

}  // namespace devserver
