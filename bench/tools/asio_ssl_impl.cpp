// asio's TLS layer is compiled once, here, for the benchmark tools.
#include <asio/ssl/impl/src.hpp>
