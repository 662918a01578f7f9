#pragma once
// What tells the device open at a port handle from every other one, as a
// key that is only compared. Its parts, each where the system tells it:
//   device  the device instance ID of the COM port's devnode (the Ports class
//           or COM port interface device whose "PortName" is the port), which
//           tells this device from every other;
//   pdo     that devnode's physical device object, named anew each time the
//           device is enumerated: tells one connection from the next;
//   port    its "PortName" as it reads now: the name still leads to it;
//   object  the NT name of the handle's own object (\Device\VCP0 on Windows;
//           under Wine, where a COM port is a dosdevices link to a unix device
//           with no devnode, \??\Z:\dev\pts\3, the device the link led to);
//   file    the file index of the handle, where the driver gives one (Wine:
//           the unix node's inode number).

#include "framework/types.h"
#include "platform/win32/win32.h"

namespace win32 {

// The device instance ID of the present devnode whose "PortName" is `port`
// (COM3, com3 or \\.\COM3); empty when none has it or `port` is no COM name.
// Enumerates the devices: once per download, not per cycle.
CString PortInstanceId(const CString& port);

// The key of the device open at `handle`. `instanceId` (from PortInstanceId,
// or the one a key holds) adds the devnode's parts; when that devnode is not
// present now, or has another port name, its parts are left out and the key
// differs. Empty when nothing identifies the device.
CString DeviceKeyOf(HANDLE handle, const CString& instanceId);

// The device instance ID a key holds; empty when it has none.
CString InstanceIdOfKey(const CString& key);

}  // namespace win32
