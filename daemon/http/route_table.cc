/*
 * Cuts a request target down to its path and looks that up among the routes in order.
 */
#include "daemon/http/route_table.h"

#include <cctype>

namespace tessivar {

std::string routePath(std::string_view target) {
  if (!target.empty() && target.front() != '/') {
    const auto sep = target.find("://");
    bool scheme = sep != std::string_view::npos && sep > 0 &&
                  std::isalpha(static_cast<unsigned char>(target.front()));
    for (size_t i = 0; scheme && i < sep; ++i) {
      const auto c = static_cast<unsigned char>(target[i]);
      scheme = std::isalnum(c) || c == '+' || c == '-' || c == '.';
    }
    if (scheme) {
      std::string_view rest = target.substr(sep + 3);
      const auto start = rest.find_first_of("/?#");
      // After the authority, /a?x=1 stays as it is, while ?x=1 or nothing has no path and routes
      // as /.
      target = start == std::string_view::npos ? std::string_view() : rest.substr(start);
      if (target.empty() || target.front() != '/') return "/";
    }
  }
  return std::string(target.substr(0, target.find('?')));
}

const HTTPRoute* RouteTable::find(std::string_view path) const {
  // Of two routes with one path the first wins; the pointer is good while the table lives.
  for (const auto& r : routes_) {
    if (r.path == path) return &r;
  }
  return nullptr;
}

}  // namespace tessivar
