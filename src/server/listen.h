// Listening sockets of zorvand's faces (HTTP, the line protocol).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace zorvan {

// Opens, binds and listens on `endpoint`; the address may be taken again at once after a restart.
inline void OpenListener(boost::asio::ip::tcp::acceptor& a, const boost::asio::ip::tcp::endpoint& endpoint,
                         boost::system::error_code& ec) {
  a.open(endpoint.protocol(), ec);
  if (!ec) a.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(boost::asio::socket_base::max_listen_connections, ec);
}

}  // namespace zorvan
