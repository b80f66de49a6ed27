// What the transport tests and their peer process agree on.
#pragma once

#include <cstdint>

#include <android/binder_ibinder.h>

// What the peer service's dump and shell command do:
//   dump "fill" N            writes N bytes, byte i being i % 251
//   shell command ARGS...    writes "ARGS joined by spaces: " and all of its input to its
//                            output, "done\n" to its error, and answers STATUS_BAD_VALUE for
//                            no arguments

namespace zq_test {

// Feature codes of getMmiDeviceFeaturesCheckResult that the peer service answers from its own
// state instead of its sample answer.
constexpr int32_t kFeatureCallingUid = 1001;
constexpr int32_t kFeatureCallingPid = 1002;
constexpr int32_t kFeatureLiveObjects = 1003;
// The service prints "sleeping" as it starts each of these, so a test knows the call is there.
constexpr int32_t kFeatureSleepBriefly = 1004;  // half a second
constexpr int32_t kFeatureSleepLong = 1005;     // thirty seconds

// The relay's codes; each request carries one binder.
constexpr transaction_code_t kRelayCallBack = 1;  // calls its getDeviceInfo(kRelayArgument)
constexpr transaction_code_t kRelayHold = 2;      // keeps it
constexpr transaction_code_t kRelayDropAll = 3;   // lets go of every binder kept
// Codes that carry a descriptor rather than a binder.
constexpr transaction_code_t kRelayEchoDescriptor = 4;  // writes "x" through it, hands it back
// Answers the relay's open descriptors, then those of them it keeps (keptDescriptorCount).
constexpr transaction_code_t kRelayOpenDescriptors = 5;
constexpr transaction_code_t kRelayHoldDescriptor = 6;  // prints "holding", sleeps thirty seconds
// Carries a binder: calls it one way again and again, each time with a new memfd named
// kFloodName and 900 KiB of data, printing "flooding" after the first call; until killed.
constexpr transaction_code_t kRelaySendDescriptors = 7;
constexpr const char* kFloodName = "zq-flood";
// Carries a service name rather than a binder: answers the binder the relay looks up by it.
constexpr transaction_code_t kRelayFetch = 8;
// Carries a binder, then int32 count and that many relay names: keeps the binder, and hands it
// on to the first relay named with the rest of the names, which does the same.
constexpr transaction_code_t kRelayPassOn = 9;
// Calls getDeviceInfo(kRelayArgument) on every binder kept; answers how many calls succeeded.
constexpr transaction_code_t kRelayCallKept = 10;
// Answers the binder kept first, and lets go of it at once.
constexpr transaction_code_t kRelayGiveUpKept = 11;
// Carries a relay name rather than a binder: takes what that relay gives up, and keeps it.
constexpr transaction_code_t kRelayTakeFrom = 12;
// Carries a service name, then a fifo's path: answers as kRelayFetch once the fifo's writer
// has closed it, so that a test can have two relays answer at once.
constexpr transaction_code_t kRelayFetchWhenReleased = 13;
// Carries a binder, then an int32 count: calls it one way that many times with the code, each
// call carrying its number and, for even numbers, the binder kept first (null for odd ones).
constexpr transaction_code_t kRelaySendNumbered = 14;
// Carries a service name rather than a binder: looks the service up and keeps it, as a plain
// client of that service does; answers it too.
constexpr transaction_code_t kRelayKeepService = 15;
// Carries nothing: answers a new object of the relay's process, which answers getDeviceInfo.
constexpr transaction_code_t kRelayNewObject = 16;
// Carries a relay name rather than a binder: lets go of the binder kept first, handing it one
// way to that relay (kRelayHold); answers a null binder once the call is queued there.
constexpr transaction_code_t kRelayHandOnKeptOneway = 17;
constexpr int32_t kRelayArgument = 7;
constexpr const char* kRelayDescriptor = "zq.test.Relay";

// The relay's binder class, defined once per process; `onTransact` may be a stub on the client.
inline AIBinder_Class* relayClass(AIBinder_Class_onTransact onTransact) {
    static AIBinder_Class* clazz = AIBinder_Class_define(
        kRelayDescriptor, [](void*) -> void* { return nullptr; }, [](void*) {}, onTransact);
    return clazz;
}

}  // namespace zq_test
