#!/usr/bin/env bash
# Checks the dynamic symbol table of the built interface library: what a user links against
# must be there, and nothing private may leak.
set -euo pipefail
lib=$1
name=$(basename "$lib")
[[ $name == vendor.orvex.hardware.zqfactoryinterface-V1-ndk.so ]] || {
  echo "library file is named '$name'"; exit 1; }

symbols=$(nm -D --defined-only -C "$lib" | cut -d' ' -f2-)
ns='aidl::vendor::orvex::hardware::zqfactoryinterface'
failed=0

must() {
  grep -qF -- "$1" <<<"$symbols" || { echo "missing export: $1"; failed=1; }
}
must_not() {
  if grep -E -- "$1" <<<"$symbols"; then echo "must not be exported: /$1/"; failed=1; fi
}

for class in IZqFactoryInterface IZqFactoryInterfaceDefault BpZqFactoryInterface \
             BnZqFactoryInterface; do
  must "V vtable for $ns::$class"
  must "V typeinfo for $ns::$class"
done
for record in IFacIntStr IFacIntStrStr IFacBoolStr IFacIntByte IOemIntIntInt FmdCmdData \
              FmdEvent FmdMsg; do
  must "$ns::$record::descriptor"
  must "T $ns::$record::readFromParcel(AParcel const*)"
  must "T $ns::$record::writeToParcel(AParcel*) const"
done
must "$ns::IZqFactoryInterface::descriptor"
must "$ns::IZqFactoryInterface::version"
must "$ns::IZqFactoryInterface::default_impl"
must "T $ns::IZqFactoryInterface::fromBinder(ndk::SpAIBinder const&)"
must "T $ns::IZqFactoryInterface::setDefaultImpl("
must "T $ns::IZqFactoryInterface::getDefaultImpl()"
must "T $ns::BpZqFactoryInterface::BpZqFactoryInterface(ndk::SpAIBinder const&)"
must "T $ns::BpZqFactoryInterface::getDeviceInfo(int, $ns::IFacIntStr*)"
must "T $ns::BpZqFactoryInterface::getInterfaceHash("
must "T $ns::BnZqFactoryInterface::createBinder()"
must "T $ns::IZqFactoryInterfaceDefault::lockBigCpu(int, int*)"
# The hash and its guard are shared by every module that carries the interface: weak or unique.
grep -qE "^[uVW] $ns::IZqFactoryInterface::hash" <<<"$symbols" || {
  echo "hash is not a shared weak definition"; failed=1; }
grep -qE "^[uVW] guard variable for $ns::IZqFactoryInterface::hash" <<<"$symbols" || {
  echo "hash guard is not a shared weak definition"; failed=1; }

must_not 'onTransact'
must_not 'binderClass|defineBinderClass'
must_not "$ns::(callRemote|writeInputs|readFramed|writeFramed|WireCodec|MethodCode)"
must_not '^[TWVuBDR] std::'
must_not '^[TWVuBDR] ndk::(SharedRefBase|ICInterface|SpAIBinder|ScopedA)'
must_not '^[TWVuBDR] A(Parcel|IBinder|Status)_'

exit $failed
