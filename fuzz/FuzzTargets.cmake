# The fuzz targets' sources, shared by the libFuzzer build (fuzz/) and the corpus replay test
# (fuzz/replay/), so both run the very same checks.
set(ZQ_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ZQ_FUZZ_TARGET_SOURCES
  ${ZQ_FUZZ_DIR}/DispatcherTarget.cpp
  ${ZQ_FUZZ_DIR}/LiveCountsCheck.cpp
  ${ZQ_FUZZ_DIR}/ParcelPrimitivesTarget.cpp
  ${ZQ_FUZZ_DIR}/ProxyReplyTarget.cpp
  ${ZQ_FUZZ_DIR}/RecordsTarget.cpp
  ${ZQ_FUZZ_DIR}/TransportFramesTarget.cpp
  # The frame codec is internal to the platform library, so its target compiles it in.
  ${ZQ_FUZZ_DIR}/../platform/src/transport/TransportFrame.cpp
)
set(ZQ_FUZZ_PLATFORM_INTERNALS ${ZQ_FUZZ_DIR}/../platform/src)
# The fuzz targets by name; fuzz/corpus/<name>/ holds each one's inputs.
set(ZQ_FUZZ_TARGET_NAMES dispatcher records proxy_reply parcel_primitives transport_frames transport_service)
