'''A stand-in for fprintd (net.reactivated.Fprint) with one reader.

Parameters:
  device (bool, default true): whether there is a reader at all
  fingers (list of str, default ["right-index-finger"]): the enrolled fingers of the user
  claim_seconds (float, default 0): how long Claim takes to answer

Test hooks on the reader, interface net.reactivated.Fprint.TestHooks:
  CallCount(s method) -> u: how often a reader method was called
  EmitVerifyStatus(s result, b done): sends VerifyStatus as the reader would
'''

import time

import dbus
import dbusmock

BUS_NAME = 'net.reactivated.Fprint'
MAIN_OBJ = '/net/reactivated/Fprint/Manager'
MAIN_IFACE = 'net.reactivated.Fprint.Manager'
SYSTEM_BUS = True

DEVICE_PATH = '/net/reactivated/Fprint/Device/0'
DEVICE_IFACE = 'net.reactivated.Fprint.Device'
HOOKS_IFACE = 'net.reactivated.Fprint.TestHooks'
ERROR = 'net.reactivated.Fprint.Error.'


def load(mock, parameters):
    if not parameters.get('device', True):
        mock.AddMethods(MAIN_IFACE, [
            ('GetDefaultDevice', '', 'o',
             f'raise dbus.exceptions.DBusException("No devices available", name="{ERROR}NoSuchDevice")'),
            ('GetDevices', '', 'ao', 'ret = dbus.Array([], signature="o")'),
        ])
        return

    mock.AddMethods(MAIN_IFACE, [
        ('GetDefaultDevice', '', 'o', f'ret = dbus.ObjectPath("{DEVICE_PATH}")'),
        ('GetDevices', '', 'ao', f'ret = [dbus.ObjectPath("{DEVICE_PATH}")]'),
    ])
    mock.AddObject(DEVICE_PATH, DEVICE_IFACE, {
        'name': 'Stand-in reader',
        'scan-type': 'press',
        'num-enroll-stages': dbus.Int32(5),
    }, [
        ('Claim', 's', '',
         'time.sleep(self.claim_seconds)\n'
         f'if self.claimed: raise dbus.exceptions.DBusException("Device already in use", name="{ERROR}AlreadyInUse")\n'
         'self.claimed = True'),
        ('Release', '', '', 'self.claimed = False'),
        ('ListEnrolledFingers', 's', 'as',
         f'if not self.fingers: raise dbus.exceptions.DBusException("No enrolled prints", name="{ERROR}NoEnrolledPrints")\n'
         'ret = dbus.Array(self.fingers, signature="s")'),
        ('VerifyStart', 's', '',
         f'if not self.fingers: raise dbus.exceptions.DBusException("No enrolled prints", name="{ERROR}NoEnrolledPrints")'),
        ('VerifyStop', '', '', ''),
    ])
    device = dbusmock.get_object(DEVICE_PATH)
    device.claimed = False
    device.claim_seconds = float(parameters.get('claim_seconds', 0))
    device.fingers = list(parameters.get('fingers', ['right-index-finger']))
    device.AddMethods(HOOKS_IFACE, [
        ('CallCount', 's', 'u', 'ret = dbus.UInt32(len(self.GetMethodCalls(args[0])))'),
        ('EmitVerifyStatus', 'sb', '', f'self.EmitSignal("{DEVICE_IFACE}", "VerifyStatus", "sb", args)'),
    ])
