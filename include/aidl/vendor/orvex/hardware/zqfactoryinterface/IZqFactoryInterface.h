// Version 1 of the factory-hardware interface: identity, method table, default implementation
// and the process-wide fallback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/Export.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdCmdData.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdMsg.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacBoolStr.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntByte.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntStr.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntStrStr.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IOemIntIntInt.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodList.h>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

// Every method takes inputs only and delivers its one result through the trailing pointer,
// which is written only when the returned status is OK. Each is one two-way transaction.
class ZQFACTORY_EXPORT IZqFactoryInterface : public ::ndk::ICInterface {
public:
    // The interface's name as binder knows it. Client and service must carry the same text, since
    // binder compares it to decide whether an object implements this interface; a differing name
    // makes fromBinder treat the service as foreign.
    static const char* descriptor;
    // The version this header was built with, not the one a connected service has. A client that
    // needs to know what the other end supports calls getInterfaceVersion on the reference and
    // compares the answer with this constant.
    static const int32_t version = 1;
    // Shared by every module of the process that carries this interface.
    static inline const std::string hash = "3e7a09c4d1b58f26a0e4c97d13b6f8205a9c4e71";

    // These codes are the wire contract: a transaction carries the number, not the method's name.
    // FIRST_CALL_TRANSACTION is 1 in the NDK, so this method is code 1 and offset n is code n + 1.
    // Offsets follow the declaration order of the methods below. Reordering or removing one would
    // make clients and services built at different times call the wrong method, so additions
    // belong at the end.
    static constexpr uint32_t TRANSACTION_ReleaseFacHidlResource = FIRST_CALL_TRANSACTION + 0;
    static constexpr uint32_t TRANSACTION_TrigerManuSpecificOper = FIRST_CALL_TRANSACTION + 1;
    // Offset 2, code 3. Its arguments and result have the same types as those of offset 1, so if
    // the two codes were swapped the parcels would still read without error and the wrong
    // operation would run.
    static constexpr uint32_t TRANSACTION_ManuSpecificOperWithResult = FIRST_CALL_TRANSACTION + 2;
    static constexpr uint32_t TRANSACTION_getApparatusModel = FIRST_CALL_TRANSACTION + 3;
    static constexpr uint32_t TRANSACTION_getBackgroundDebugMode = FIRST_CALL_TRANSACTION + 4;
    static constexpr uint32_t TRANSACTION_getBoundPlmnInfo = FIRST_CALL_TRANSACTION + 5;
    static constexpr uint32_t TRANSACTION_getControlFlag = FIRST_CALL_TRANSACTION + 6;
    static constexpr uint32_t TRANSACTION_getDeviceInfo = FIRST_CALL_TRANSACTION + 7;
    static constexpr uint32_t TRANSACTION_getFuseState = FIRST_CALL_TRANSACTION + 8;
    static constexpr uint32_t TRANSACTION_getI2cCheckInfo = FIRST_CALL_TRANSACTION + 9;
    static constexpr uint32_t TRANSACTION_getManufactureFileName = FIRST_CALL_TRANSACTION + 10;
    static constexpr uint32_t TRANSACTION_getManufactureMode = FIRST_CALL_TRANSACTION + 11;
    static constexpr uint32_t TRANSACTION_getMmiDeviceFeaturesCheckResult =
        FIRST_CALL_TRANSACTION + 12;
    static constexpr uint32_t TRANSACTION_getMmiDeviceSelfCheckResult = FIRST_CALL_TRANSACTION + 13;
    static constexpr uint32_t TRANSACTION_getNvBackupResult = FIRST_CALL_TRANSACTION + 14;
    static constexpr uint32_t TRANSACTION_getTestResult = FIRST_CALL_TRANSACTION + 15;
    static constexpr uint32_t TRANSACTION_getVersionAndTime = FIRST_CALL_TRANSACTION + 16;
    static constexpr uint32_t TRANSACTION_isFactoryVersion = FIRST_CALL_TRANSACTION + 17;
    static constexpr uint32_t TRANSACTION_rtFpgaTest = FIRST_CALL_TRANSACTION + 18;
    static constexpr uint32_t TRANSACTION_rtSetSocInfo = FIRST_CALL_TRANSACTION + 19;
    static constexpr uint32_t TRANSACTION_operationFmdEnvironment = FIRST_CALL_TRANSACTION + 20;
    static constexpr uint32_t TRANSACTION_sendFmdData = FIRST_CALL_TRANSACTION + 21;
    static constexpr uint32_t TRANSACTION_sendFmdOperation = FIRST_CALL_TRANSACTION + 22;
    static constexpr uint32_t TRANSACTION_setBackgroundDebugMode = FIRST_CALL_TRANSACTION + 23;
    static constexpr uint32_t TRANSACTION_setCommandResult = FIRST_CALL_TRANSACTION + 24;
    static constexpr uint32_t TRANSACTION_setControlFlag = FIRST_CALL_TRANSACTION + 25;
    static constexpr uint32_t TRANSACTION_setDeviceInfo = FIRST_CALL_TRANSACTION + 26;
    static constexpr uint32_t TRANSACTION_setLightSleep = FIRST_CALL_TRANSACTION + 27;
    static constexpr uint32_t TRANSACTION_setMmiResult = FIRST_CALL_TRANSACTION + 28;
    static constexpr uint32_t TRANSACTION_setTestResult = FIRST_CALL_TRANSACTION + 29;
    static constexpr uint32_t TRANSACTION_usbPlugControl = FIRST_CALL_TRANSACTION + 30;
    static constexpr uint32_t TRANSACTION_vr_command_test = FIRST_CALL_TRANSACTION + 31;
    static constexpr uint32_t TRANSACTION_nv_common_read = FIRST_CALL_TRANSACTION + 32;
    static constexpr uint32_t TRANSACTION_nv_common_write = FIRST_CALL_TRANSACTION + 33;
    static constexpr uint32_t TRANSACTION_oeminfo_Read = FIRST_CALL_TRANSACTION + 34;
    static constexpr uint32_t TRANSACTION_oeminfo_Read_reused = FIRST_CALL_TRANSACTION + 35;
    static constexpr uint32_t TRANSACTION_oeminfo_erase = FIRST_CALL_TRANSACTION + 36;
    // Offset 37, code 38. The plain erase at code 37 sends one int32 where this one sends two, so
    // exchanging the codes would leave a service looking for a subId that the parcel does not
    // hold.
    static constexpr uint32_t TRANSACTION_oeminfo_erase_reused = FIRST_CALL_TRANSACTION + 37;
    static constexpr uint32_t TRANSACTION_oeminfo_write = FIRST_CALL_TRANSACTION + 38;
    static constexpr uint32_t TRANSACTION_oeminfo_write_reused = FIRST_CALL_TRANSACTION + 39;
    static constexpr uint32_t TRANSACTION_oeminfo_getinfo = FIRST_CALL_TRANSACTION + 40;
    static constexpr uint32_t TRANSACTION_setWifiCommand = FIRST_CALL_TRANSACTION + 41;
    static constexpr uint32_t TRANSACTION_rtMapperTest = FIRST_CALL_TRANSACTION + 42;
    static constexpr uint32_t TRANSACTION_rtDDRTest = FIRST_CALL_TRANSACTION + 43;
    static constexpr uint32_t TRANSACTION_rtEmmcStressAgingTest = FIRST_CALL_TRANSACTION + 44;
    static constexpr uint32_t TRANSACTION_rtStorageJoblessTest = FIRST_CALL_TRANSACTION + 45;
    static constexpr uint32_t TRANSACTION_rtStorageTestJudge = FIRST_CALL_TRANSACTION + 46;
    static constexpr uint32_t TRANSACTION_rtWatchdogCtrl = FIRST_CALL_TRANSACTION + 47;
    static constexpr uint32_t TRANSACTION_rtGetSocInfo = FIRST_CALL_TRANSACTION + 48;
    static constexpr uint32_t TRANSACTION_rtJtagCtrl = FIRST_CALL_TRANSACTION + 49;
    static constexpr uint32_t TRANSACTION_rtSocTest = FIRST_CALL_TRANSACTION + 50;
    static constexpr uint32_t TRANSACTION_socVoltageOffsetByID = FIRST_CALL_TRANSACTION + 51;
    // The last method code: offsets 0 to 52 make 53 methods, and this one is code 53. The next
    // free offset is 53.
    static constexpr uint32_t TRANSACTION_lockBigCpu = FIRST_CALL_TRANSACTION + 52;
    // This is 0x00ffffff, the NDK's LAST_CALL_TRANSACTION and the top of the range open to user
    // calls. Sitting there, the query keeps its number however many methods are appended from the
    // bottom, so a client can ask a service of any version.
    static constexpr uint32_t TRANSACTION_getInterfaceVersion = 16777215;
    // One below the version query. Codes 54 to 16777213 lie between the method table and these two
    // and are unassigned here.
    static constexpr uint32_t TRANSACTION_getInterfaceHash = 16777214;

    // The class is abstract, so this runs as part of building a stub, a proxy or a default
    // implementation.
    IZqFactoryInterface();
    // Virtual through the base, so an implementation held as shared_ptr<IZqFactoryInterface> is
    // destroyed as its real type.
    ~IZqFactoryInterface() override;

    // A reference to the object itself for a binder of this process, a new proxy for a remote
    // one, empty for null or a binder of another interface.
    static std::shared_ptr<IZqFactoryInterface> fromBinder(const ::ndk::SpAIBinder& binder);
    // Passes the object itself to another process as an argument or result: what crosses is its
    // binder, not a copy of its state. A stub that has no binder yet gets one when asBinder is
    // called for this.
    static binder_status_t writeToParcel(AParcel* parcel,
                                         const std::shared_ptr<IZqFactoryInterface>& instance);
    // The counterpart of writeToParcel, and it must consume what that one writes, or the values
    // after it in the parcel are misread. Check the status before using the instance.
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<IZqFactoryInterface>* instance);

    // Registers the object that proxies ask when a service does not know a method. Register it
    // before any call may consult it; an empty reference is refused and changes nothing.
    static bool setDefaultImpl(const std::shared_ptr<IZqFactoryInterface>& impl);
    // Hands out a reference to the shared registry pointer, not a copy, and no lock comes with it.
    // That is why registration has to precede the calls that consult it: a shared_ptr may not be
    // replaced while another thread reads it. Test it for empty before calling through it, and
    // copy it to keep the object alive.
    static const std::shared_ptr<IZqFactoryInterface>& getDefaultImpl();

    // Two answers come back from a call. The ScopedAStatus tells whether the call was carried out
    // and the result delivered; the int32 is the method's own answer, whose meaning the
    // implementation sets. Look at the status first, because after a failure the int32 still holds
    // whatever the caller had put there. Being pure virtual, a method added to this table must
    // also be added to the proxy and the default class, or neither can be instantiated.
    virtual ::ndk::ScopedAStatus ReleaseFacHidlResource(int32_t* result) = 0;
    // Strings cross binder as UTF-16 and are UTF-8 on both ends, so data is for text. Arbitrary
    // bytes do not survive that conversion; methods that carry raw bytes, such as oeminfo_write,
    // take a vector<uint8_t> instead.
    virtual ::ndk::ScopedAStatus TrigerManuSpecificOper(int32_t operation, int32_t parameter,
                                                        const std::string& data,
                                                        IFacIntStrStr* result) = 0;
    // Has the signature of TrigerManuSpecificOper down to the result type, so the compiler will
    // not notice one being called or implemented in place of the other.
    virtual ::ndk::ScopedAStatus ManuSpecificOperWithResult(int32_t operation, int32_t parameter,
                                                            const std::string& data,
                                                            IFacIntStrStr* result) = 0;
    virtual ::ndk::ScopedAStatus getApparatusModel(int32_t type, int32_t index,
                                                   IFacIntStr* result) = 0;
    virtual ::ndk::ScopedAStatus getBackgroundDebugMode(int32_t* result) = 0;
    // The plmn argument is 64 bits wide, unlike the other integers in this table. Both ends must
    // agree on that: slot and plmn take 4 + 8 bytes in the parcel, and reading plmn as an int32
    // would leave 4 bytes over and lose the high half.
    virtual ::ndk::ScopedAStatus getBoundPlmnInfo(int32_t slot, int64_t plmn,
                                                  IFacIntStr* result) = 0;
    // Takes flag and index next to each other, while setControlFlag puts the value between them.
    // Two adjacent int32 arguments can be exchanged without any complaint from the compiler.
    virtual ::ndk::ScopedAStatus getControlFlag(int32_t flag, int32_t index,
                                                IFacIntStr* result) = 0;
    virtual ::ndk::ScopedAStatus getDeviceInfo(int32_t item, IFacIntStr* result) = 0;
    virtual ::ndk::ScopedAStatus getFuseState(int32_t* result) = 0;
    // Answers with the record of two strings, not the one-string IFacIntStr that most neighbouring
    // getters use. The record types are framed separately and are not interchangeable on the wire.
    virtual ::ndk::ScopedAStatus getI2cCheckInfo(int32_t bus, IFacIntStrStr* result) = 0;
    virtual ::ndk::ScopedAStatus getManufactureFileName(IFacIntStr* result) = 0;
    virtual ::ndk::ScopedAStatus getManufactureMode(int32_t* result) = 0;
    // A bare int32 for one chosen feature, whereas the self check below takes no argument and
    // answers with a number and a string.
    virtual ::ndk::ScopedAStatus getMmiDeviceFeaturesCheckResult(int32_t feature,
                                                                 int32_t* result) = 0;
    virtual ::ndk::ScopedAStatus getMmiDeviceSelfCheckResult(IFacIntStr* result) = 0;
    virtual ::ndk::ScopedAStatus getNvBackupResult(int32_t* result) = 0;
    virtual ::ndk::ScopedAStatus getTestResult(int32_t test, IFacIntStr* result) = 0;
    virtual ::ndk::ScopedAStatus getVersionAndTime(int32_t component, IFacIntStr* result) = 0;
    // A false answer and a failed call are different things: on failure the bool keeps its earlier
    // value, so an uninitialised variable passed in here is still uninitialised afterwards.
    virtual ::ndk::ScopedAStatus isFactoryVersion(bool* result) = 0;
    virtual ::ndk::ScopedAStatus rtFpgaTest(const std::string& command, int32_t parameter,
                                            IFacIntStr* result) = 0;
    // Pairs a key with a value and answers with a number; rtGetSocInfo takes a key alone and
    // answers with a record. Both arguments are strings, so their order is up to the caller to get
    // right.
    virtual ::ndk::ScopedAStatus rtSetSocInfo(const std::string& key, const std::string& value,
                                              int32_t* result) = 0;
    virtual ::ndk::ScopedAStatus operationFmdEnvironment(int32_t operation, const std::string& key,
                                                         const std::string& value,
                                                         int32_t* result) = 0;
    // The message brings its whole list of events, each with three integers and seventeen strings,
    // and all of it must fit in one transaction. Binder's buffer is about 1 MB and is shared by
    // the transactions a process has in progress, so a long list can make the call fail before the
    // service sees it.
    virtual ::ndk::ScopedAStatus sendFmdData(const FmdMsg& message, int32_t* result) = 0;
    // Sends one flat record with no nested list, so its size depends on its seven strings alone.
    virtual ::ndk::ScopedAStatus sendFmdOperation(const FmdCmdData& command, int32_t* result) = 0;
    virtual ::ndk::ScopedAStatus setBackgroundDebugMode(int32_t mode, const std::string& reason,
                                                        int32_t* result) = 0;
    virtual ::ndk::ScopedAStatus setCommandResult(const std::string& command,
                                                  const std::string& output, int32_t code,
                                                  IFacIntStr* result) = 0;
    // The index comes last, after the value, so an argument list copied from getControlFlag needs
    // the value put in the middle.
    virtual ::ndk::ScopedAStatus setControlFlag(int32_t flag, const std::string& value,
                                                int32_t index, int32_t* result) = 0;
    virtual ::ndk::ScopedAStatus setDeviceInfo(int32_t item, const std::string& value,
                                               int32_t* result) = 0;
    // An int32, not a bool: values other than 0 and 1 also reach the implementation, which has to
    // decide what they mean.
    virtual ::ndk::ScopedAStatus setLightSleep(int32_t enable, int32_t* result) = 0;
    // The value is a number here but text in setTestResult, although the two methods otherwise
    // look alike.
    virtual ::ndk::ScopedAStatus setMmiResult(int32_t item, int32_t value, int32_t* result) = 0;
    virtual ::ndk::ScopedAStatus setTestResult(int32_t test, const std::string& value,
                                               int32_t* result) = 0;
    virtual ::ndk::ScopedAStatus usbPlugControl(const std::string& command, IFacIntStr* result) = 0;
    // All three integers travel in every call, used or not, and nothing in their types tells them
    // apart, so the order must match on both sides.
    virtual ::ndk::ScopedAStatus vr_command_test(const std::string& command, int32_t arg1,
                                                 int32_t arg2, int32_t arg3,
                                                 IFacIntStr* result) = 0;
    // The length is signed and crosses as given. An implementation has to deal with zero, negative
    // and oversized values before using it to size a buffer.
    virtual ::ndk::ScopedAStatus nv_common_read(int32_t item, const std::string& key,
                                                int32_t length, IFacIntStr* result) = 0;
    // The length is sent apart from the value, and the interface does not tie them together: a
    // length of 8 with a value of 5 characters arrives just so. An implementation that copies
    // length characters without looking at value.size() would run past the end.
    virtual ::ndk::ScopedAStatus nv_common_write(int32_t item, const std::string& key,
                                                 int32_t length, const std::string& value,
                                                 int32_t* result) = 0;
    // The bytes come back inside the record, so a large size has to fit the reply transaction as
    // well as the service's own limits.
    virtual ::ndk::ScopedAStatus oeminfo_Read(int32_t id, int32_t size, IFacIntByte* result) = 0;
    // The subId stands between id and size. A call rewritten from oeminfo_Read that leaves size in
    // second place would pass it as the subId.
    virtual ::ndk::ScopedAStatus oeminfo_Read_reused(int32_t id, int32_t subId, int32_t size,
                                                     IFacIntByte* result) = 0;
    virtual ::ndk::ScopedAStatus oeminfo_erase(int32_t id, int32_t* result) = 0;
    virtual ::ndk::ScopedAStatus oeminfo_erase_reused(int32_t id, int32_t subId,
                                                      int32_t* result) = 0;
    // The vector already carries its own count, so size is a second statement of the length that
    // may disagree with it. It is also signed: -1 converted to size_t becomes the largest possible
    // value, so it needs checking before any comparison with data.size().
    virtual ::ndk::ScopedAStatus oeminfo_write(int32_t id, int32_t size,
                                               const std::vector<uint8_t>& data,
                                               int32_t* result) = 0;
    virtual ::ndk::ScopedAStatus oeminfo_write_reused(int32_t id, int32_t subId, int32_t size,
                                                      const std::vector<uint8_t>& data,
                                                      int32_t* result) = 0;
    virtual ::ndk::ScopedAStatus oeminfo_getinfo(int32_t id, IOemIntIntInt* result) = 0;
    // The bool in the result is the command's own answer and is separate from the returned status:
    // a call can succeed and still deliver false.
    virtual ::ndk::ScopedAStatus setWifiCommand(const std::string& command,
                                                const std::string& parameter, int32_t mode,
                                                IFacBoolStr* result) = 0;
    virtual ::ndk::ScopedAStatus rtMapperTest(const std::string& parameter, IFacIntStr* result) = 0;
    // All three arguments are strings, size included, so numbers are passed as text and parsing
    // them, with its failures, falls to the implementation.
    virtual ::ndk::ScopedAStatus rtDDRTest(const std::string& mode, const std::string& size,
                                           const std::string& pattern, IFacIntStr* result) = 0;
    // The caller's thread waits until the implementation returns, and a remote call also holds one
    // of the service's binder threads for that time. A lengthy test run inside the call therefore
    // blocks both, so do not call it from a thread that must stay responsive.
    virtual ::ndk::ScopedAStatus rtEmmcStressAgingTest(const std::string& mode,
                                                       const std::string& duration,
                                                       const std::string& pattern,
                                                       IFacIntStr* result) = 0;
    virtual ::ndk::ScopedAStatus rtStorageJoblessTest(const std::string& mode,
                                                      const std::string& parameter,
                                                      IFacIntStr* result) = 0;
    virtual ::ndk::ScopedAStatus rtStorageTestJudge(const std::string& parameter,
                                                    IFacIntStr* result) = 0;
    virtual ::ndk::ScopedAStatus rtWatchdogCtrl(const std::string& command, IFacIntStr* result) = 0;
    virtual ::ndk::ScopedAStatus rtGetSocInfo(const std::string& key, IFacIntStr* result) = 0;
    virtual ::ndk::ScopedAStatus rtJtagCtrl(const std::string& command, IFacIntStr* result) = 0;
    virtual ::ndk::ScopedAStatus rtSocTest(const std::string& test, const std::string& parameter,
                                           IFacIntStr* result) = 0;
    virtual ::ndk::ScopedAStatus socVoltageOffsetByID(int32_t id, IFacIntStr* result) = 0;
    // The last of the numbered methods. A new one is declared after it with offset 53, leaving the
    // existing ones where they are.
    virtual ::ndk::ScopedAStatus lockBigCpu(int32_t lock, int32_t* result) = 0;
    // Not part of the consecutive numbering. In the stub it is final, so a service cannot answer
    // with a version of its own choosing; through a proxy the answer is the remote's and may
    // differ from the constant above.
    virtual ::ndk::ScopedAStatus getInterfaceVersion(int32_t* result) = 0;
    // Compare the answer with the static hash to learn whether both ends were built from the same
    // interface definition, which is a finer test than equal version numbers.
    virtual ::ndk::ScopedAStatus getInterfaceHash(std::string* result) = 0;

    // The fallback registry; empty until setDefaultImpl stores an object.
    static std::shared_ptr<IZqFactoryInterface> default_impl;
};

// The declarations above are the contract as users read it. The list in MethodList.h, from which
// the proxy, the default implementation and the dispatcher are made, must agree with it method by
// method: the same parameters, and codes that follow the list's order.
enum class MethodListPosition : uint32_t {
#define ZQFACTORY_POSITION(name, parameters, inputs) name,
    ZQFACTORY_METHODS(ZQFACTORY_POSITION)
#undef ZQFACTORY_POSITION
    // One past the last method: how many the list holds.
    kListed,
};
static_assert(static_cast<uint32_t>(MethodListPosition::kListed) == 53,
              "MethodList.h lists the 53 methods");

template <typename Signature>
using InterfaceMethod = Signature IZqFactoryInterface::*;

#define ZQFACTORY_CHECK_DECLARATION(name, parameters, inputs)                       \
    static_assert(std::is_same_v<decltype(&IZqFactoryInterface::name),              \
                                 InterfaceMethod<::ndk::ScopedAStatus parameters>>, \
                  "MethodList.h: the parameters of " #name " differ from its declaration");
#define ZQFACTORY_CHECK_CODE(name, parameters, inputs)                                          \
    static_assert(IZqFactoryInterface::TRANSACTION_##name ==                                    \
                      FIRST_CALL_TRANSACTION + static_cast<uint32_t>(MethodListPosition::name), \
                  "MethodList.h: " #name " is not at the place its code gives it");
ZQFACTORY_METHODS(ZQFACTORY_CHECK_DECLARATION)
ZQFACTORY_METHODS(ZQFACTORY_CHECK_CODE)
ZQFACTORY_VERSION_QUERIES(ZQFACTORY_CHECK_DECLARATION)
#undef ZQFACTORY_CHECK_CODE
#undef ZQFACTORY_CHECK_DECLARATION

// Implements nothing: every method answers STATUS_UNKNOWN_TRANSACTION and leaves its result
// untouched. Clients derive from it to answer chosen methods when a service lacks them.
class ZQFACTORY_EXPORT IZqFactoryInterfaceDefault : public IZqFactoryInterface {
public:
    ZQFACTORY_METHODS(ZQFACTORY_OVERRIDE_DECLARATION)
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* result) override;
    ::ndk::ScopedAStatus getInterfaceHash(std::string* result) override;
    ::ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
};

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
