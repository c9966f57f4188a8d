#pragma once
// The process's standard input and output as byte source and sink.
#include "jsonrpc/frame_reader.hpp"
#include "jsonrpc/frame_writer.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace qelvok::jsonrpc {

// A byte source over a file descriptor (standard input by default). Pipes, sockets and
// terminals are read asynchronously; descriptors that cannot be polled (regular files,
// /dev/null) are read directly.
std::unique_ptr<ByteSource> make_fd_source(boost::asio::any_io_executor executor, int fd = 0);

// A byte sink over a file descriptor (standard output by default), polled like the source.
std::shared_ptr<ByteSink> make_fd_sink(boost::asio::any_io_executor executor, int fd = 1);

}  // namespace qelvok::jsonrpc
