// The one translation unit that compiles Asio, its SSL layer, Beast and
// Boost.JSON (they are used in separate-compilation mode everywhere else).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
#include <boost/json/src.hpp>
