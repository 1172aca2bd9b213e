// One HTTP/1.1 connection: reads each request's header within the header
// timeout (the first byte of a next request within the idle timeout), reads
// its body up to the route's limit within the body timeout and the server's
// body budget, answers 100-continue, gives the handler a token that ends when
// the client goes away or the server shuts down, and writes the reply.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "daemon/http/server_context.h"

namespace tessivar {

// Serves the connection on the socket's executor until it closes; the
// context keeps it meanwhile.
void startSession(ServerContext& server, boost::asio::ip::tcp::socket socket);

}  // namespace tessivar
