// Keeps every open connection alive, and looks at each once a tick for a socket that nobody
// has read for too long (see Connection::watch). Its one thread runs while there are
// connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace binder_host {

class Connection;

constexpr auto kWatchInterval = std::chrono::milliseconds(5);

// Ticks counted so far; cheaper to note than the time.
uint64_t watchdogTick();
void watchConnection(std::shared_ptr<Connection> connection);
// The watchdog's reference is dropped after the call returns.
void stopWatching(const Connection* connection);

}  // namespace binder_host
