// The exact-path router: a request goes to the route whose path equals the
// path of its target (the target up to its query; a target in absolute form,
// scheme://authority/path, by its path part), or to none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "daemon/http/http_message.h"

namespace tessivar {

// The path a request target is routed by.
std::string routePath(std::string_view target);

class RouteTable {
 public:
  explicit RouteTable(std::vector<HTTPRoute> routes) : routes_(std::move(routes)) {}
  // The route for `path`, or null.
  const HTTPRoute* find(std::string_view path) const;

 private:
  std::vector<HTTPRoute> routes_;
};

}  // namespace tessivar
