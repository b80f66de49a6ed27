#!/usr/bin/env bash
# Checks the dynamic symbol table of the built platform library against the binder NDK it
# stands for: every public function there, declared in the headers, and nothing else exported
# but the weak copies of standard-library templates that any C++ library carries.
#   check_platform_exports.sh LIBRARY INCLUDE_DIR HOST_INCLUDE_DIR
set -euo pipefail
lib=$1
include_dir=$2
host_include_dir=$3

# The binder NDK's public C functions (the Java bridges aside, which a host has no use for).
device=(
  ABinderProcess_handlePolledCommands
  ABinderProcess_isThreadPoolStarted
  ABinderProcess_joinThreadPool
  ABinderProcess_setThreadPoolMaxThreadCount
  ABinderProcess_setupPolling
  ABinderProcess_startThreadPool
  AIBinder_Class_define
  AIBinder_Class_disableInterfaceTokenHeader
  AIBinder_Class_getDescriptor
  AIBinder_Class_getFunctionName
  AIBinder_Class_setHandleShellCommand
  AIBinder_Class_setOnDump
  AIBinder_Class_setTransactionCodeToFunctionNameMap
  AIBinder_DeathRecipient_delete
  AIBinder_DeathRecipient_new
  AIBinder_DeathRecipient_setOnUnlinked
  AIBinder_Weak_clone
  AIBinder_Weak_delete
  AIBinder_Weak_lt
  AIBinder_Weak_new
  AIBinder_Weak_promote
  AIBinder_associateClass
  AIBinder_debugGetRefCount
  AIBinder_decStrong
  AIBinder_dump
  AIBinder_forceDowngradeToLocalStability
  AIBinder_forceDowngradeToSystemStability
  AIBinder_forceDowngradeToVendorStability
  AIBinder_getCallingPid
  AIBinder_getCallingSid
  AIBinder_getCallingUid
  AIBinder_getClass
  AIBinder_getExtension
  AIBinder_getUserData
  AIBinder_incStrong
  AIBinder_isAlive
  AIBinder_isHandlingTransaction
  AIBinder_isRemote
  AIBinder_linkToDeath
  AIBinder_lt
  AIBinder_markSystemStability
  AIBinder_markVendorStability
  AIBinder_markVintfStability
  AIBinder_new
  AIBinder_ping
  AIBinder_prepareTransaction
  AIBinder_setExtension
  AIBinder_setInheritRt
  AIBinder_setMinSchedulerPolicy
  AIBinder_setRequestingSid
  AIBinder_transact
  AIBinder_unlinkToDeath
  AParcel_appendFrom
  AParcel_create
  AParcel_delete
  AParcel_getDataPosition
  AParcel_getDataSize
  AParcel_marshal
  AParcel_readBool
  AParcel_readBoolArray
  AParcel_readByte
  AParcel_readByteArray
  AParcel_readChar
  AParcel_readCharArray
  AParcel_readDouble
  AParcel_readDoubleArray
  AParcel_readFloat
  AParcel_readFloatArray
  AParcel_readInt32
  AParcel_readInt32Array
  AParcel_readInt64
  AParcel_readInt64Array
  AParcel_readParcelFileDescriptor
  AParcel_readParcelableArray
  AParcel_readStatusHeader
  AParcel_readString
  AParcel_readStringArray
  AParcel_readStrongBinder
  AParcel_readUint32
  AParcel_readUint32Array
  AParcel_readUint64
  AParcel_readUint64Array
  AParcel_reset
  AParcel_setDataPosition
  AParcel_unmarshal
  AParcel_writeBool
  AParcel_writeBoolArray
  AParcel_writeByte
  AParcel_writeByteArray
  AParcel_writeChar
  AParcel_writeCharArray
  AParcel_writeDouble
  AParcel_writeDoubleArray
  AParcel_writeFloat
  AParcel_writeFloatArray
  AParcel_writeInt32
  AParcel_writeInt32Array
  AParcel_writeInt64
  AParcel_writeInt64Array
  AParcel_writeParcelFileDescriptor
  AParcel_writeParcelableArray
  AParcel_writeStatusHeader
  AParcel_writeString
  AParcel_writeStringArray
  AParcel_writeStrongBinder
  AParcel_writeUint32
  AParcel_writeUint32Array
  AParcel_writeUint64
  AParcel_writeUint64Array
  AServiceManager_NotificationRegistration_delete
  AServiceManager_addService
  AServiceManager_addServiceWithFlags
  AServiceManager_checkService
  AServiceManager_forEachDeclaredInstance
  AServiceManager_forceLazyServicesPersist
  AServiceManager_getService
  AServiceManager_getUpdatableApexName
  AServiceManager_isDeclared
  AServiceManager_isUpdatableViaApex
  AServiceManager_openDeclaredPassthroughHal
  AServiceManager_reRegister
  AServiceManager_registerForServiceNotifications
  AServiceManager_registerLazyService
  AServiceManager_setActiveServicesCallback
  AServiceManager_tryUnregister
  AServiceManager_waitForService
  AStatus_delete
  AStatus_deleteDescription
  AStatus_fromExceptionCode
  AStatus_fromExceptionCodeWithMessage
  AStatus_fromServiceSpecificError
  AStatus_fromServiceSpecificErrorWithMessage
  AStatus_fromStatus
  AStatus_getDescription
  AStatus_getExceptionCode
  AStatus_getMessage
  AStatus_getServiceSpecificError
  AStatus_getStatus
  AStatus_isOk
  AStatus_newOk
)
# Host-only additions: the in-process remote, connections over a given socket, shell commands,
# the published names and their sockets, the transaction buffer's size, the hand-off grace,
# binder marks, fault injection and counters for tests.
host=(
  ABinderProcess_Host_getTransactionBufferBytes
  ABinderProcess_Host_getTransactionBufferBytesInUse
  ABinderProcess_Host_setHandOffGraceMilliseconds
  ABinderProcess_Host_setTransactionBufferBytes
  AHost_getLiveCounts
  AHost_getPollWakeups
  AHost_setThreadStartFailures
  AIBinder_Host_connectSocket
  AIBinder_Host_getInheritRt
  AIBinder_Host_getLastTransaction
  AIBinder_Host_getMinSchedulerPolicy
  AIBinder_Host_getPendingOnewayBytes
  AIBinder_Host_getTransactionCount
  AIBinder_Host_isLocalStability
  AIBinder_Host_isVintfStable
  AIBinder_Host_newRemote
  AIBinder_Host_serveSocket
  AIBinder_Host_setPrepareFailure
  AIBinder_Host_setRequestWriteLimit
  AIBinder_Host_setTransactFailure
  AIBinder_Host_shellCommand
  AServiceManager_Host_forEachPublished
  AServiceManager_Host_getSocketPath
  AParcel_Host_setWriteLimit
  AParcel_Host_takeArrayBytes
)

failed=0
listed=$(printf '%s\n' "${device[@]}" "${host[@]}" | sort)
functions=$(nm -D --defined-only "$lib" | awk '$2 == "T" { print $3 }' | sort)
# Every function of a C header (between its extern "C" braces); the C++ helpers are inline.
declared=$(cat "$include_dir"/android/binder_{ibinder,ibinder_platform,manager,parcel,process,stability,status}.h \
             "$host_include_dir"/binder_host/*.h |
           tr '\n' ' ' | grep -oE '\bA[A-Za-z0-9]*_[A-Za-z0-9_]+\(' | tr -d '(' | sort -u)

report() {
  local what=$1 items=$2
  if [[ -n $items ]]; then
    echo "$what:"; sed 's/^/  /' <<<"$items"; failed=1
  fi
}
report "listed but not exported" "$(comm -23 <(echo "$listed") <(echo "$functions"))"
report "exported but not listed" "$(comm -13 <(echo "$listed") <(echo "$functions"))"
report "listed but declared in no header" "$(comm -23 <(echo "$listed") <(echo "$declared"))"
report "declared but not listed" "$(comm -13 <(echo "$listed") <(echo "$declared"))"
# The platform's own types and functions stay inside it. Weak symbols are the copies of the
# standard library's templates and inline functions that a build without inlining keeps; one
# of the platform's own namespaces among them is still a leak.
symbols=$(nm -D --defined-only -C "$lib" | cut -d' ' -f2-)
report "internal symbols exported" "$(
  { grep -vE '^T A[A-Za-z0-9]*_' <<<"$symbols" | grep -vE '^[VWu] '
    grep -E '^[VWu] .*\b(binder_host|ndk)::' <<<"$symbols" |
      grep -vE '^[VWu] [^(]*\b(std|__gnu_cxx)::[^(]*\('; } || true)"

echo "$(wc -l <<<"$listed") public functions checked"
exit $failed
