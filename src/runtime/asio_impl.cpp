// Boost.Asio is built with separate compilation: its non-template parts (the scheduler, the
// reactor, error categories, thread bookkeeping) are compiled once here instead of inline in
// every source that includes it. The definition that switches this on is set for the whole build.
#include <boost/asio/impl/src.hpp>
