'''Locks and unlocks the login keyring of the session's gnome-keyring, as a screen lock or the
user at another program would, without a prompt.

  keyring_control.py lock
  keyring_control.py unlock PASSWORD
'''

import sys

import dbus

SERVICE = 'org.freedesktop.secrets'
LOGIN = '/org/freedesktop/secrets/collection/login'

bus = dbus.SessionBus()
secrets = bus.get_object(SERVICE, '/org/freedesktop/secrets')

if sys.argv[1] == 'lock':
    secrets.Lock([dbus.ObjectPath(LOGIN)], dbus_interface='org.freedesktop.Secret.Service')
elif sys.argv[1] == 'unlock':
    # gnome-keyring's own call for unlocking with a known password: no prompt is shown.
    _, session = secrets.OpenSession('plain', dbus.String('', variant_level=1),
                                     dbus_interface='org.freedesktop.Secret.Service')
    secret = dbus.Struct((session, dbus.ByteArray(b''), dbus.ByteArray(sys.argv[2].encode()),
                          'text/plain'), signature='oayays')
    secrets.UnlockWithMasterPassword(dbus.ObjectPath(LOGIN), secret,
                                     dbus_interface='org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface')
else:
    sys.exit('usage: keyring_control.py lock | unlock PASSWORD')
