'''GeoClue2 stand-in: a python3-dbusmock template of GeoClue's published D-Bus API
(org.freedesktop.GeoClue2.Manager, .Client and .Location, as /usr/share/dbus-1/interfaces/ describes them).

The manager hands out one client object per GetClient; a client takes DesktopId and
RequestedAccuracyLevel, and Start refuses a client whose DesktopId the test put on the deny list (as
GeoClue's agent does for an application the user refused). The test's SetPosition(latitude, longitude,
accuracy) makes a new Location object and sends LocationUpdated(old, new) from every started client.
'''

import dbus

from dbusmock import MOCK_IFACE
import dbusmock

BUS_NAME = 'org.freedesktop.GeoClue2'
MAIN_OBJ = '/org/freedesktop/GeoClue2/Manager'
MAIN_IFACE = 'org.freedesktop.GeoClue2.Manager'
SYSTEM_BUS = True

CLIENT_IFACE = 'org.freedesktop.GeoClue2.Client'
LOCATION_IFACE = 'org.freedesktop.GeoClue2.Location'


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {'InUse': False, 'AvailableAccuracyLevel': dbus.UInt32(8)})
    mock.client_count = 0
    mock.location_count = 0
    mock.denied = []


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='o')
def GetClient(self):
    self.client_count += 1
    path = f'/org/freedesktop/GeoClue2/Client/{self.client_count}'
    self.AddObject(path, CLIENT_IFACE,
                   {'Location': dbus.ObjectPath('/'),
                    'DistanceThreshold': dbus.UInt32(0),
                    'TimeThreshold': dbus.UInt32(0),
                    'DesktopId': '',
                    'RequestedAccuracyLevel': dbus.UInt32(0),
                    'Active': False},
                   [('Start', '', '',
                     "manager = objects['/org/freedesktop/GeoClue2/Manager']\n"
                     "if self.Get('org.freedesktop.GeoClue2.Client', 'DesktopId') in manager.denied:\n"
                     "    raise dbus.exceptions.DBusException('Geolocation disabled for this application',"
                     " name='org.freedesktop.DBus.Error.AccessDenied')\n"
                     "self.UpdateProperties('org.freedesktop.GeoClue2.Client', {'Active': dbus.Boolean(True)})"),
                    ('Stop', '', '', "self.UpdateProperties('org.freedesktop.GeoClue2.Client', {'Active': dbus.Boolean(False)})")])
    return dbus.ObjectPath(path)


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='o')
def CreateClient(self):
    return GetClient(self)


@dbus.service.method(MAIN_IFACE, in_signature='o', out_signature='')
def DeleteClient(self, client):
    self.RemoveObject(client)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def Deny(self, desktop_id):
    self.denied.append(str(desktop_id))


@dbus.service.method(MOCK_IFACE, in_signature='ddd', out_signature='')
def SetPosition(self, latitude, longitude, accuracy):
    self.location_count += 1
    path = f'/org/freedesktop/GeoClue2/Location/{self.location_count}'
    self.AddObject(path, LOCATION_IFACE,
                   {'Latitude': dbus.Double(latitude), 'Longitude': dbus.Double(longitude),
                    'Accuracy': dbus.Double(accuracy), 'Altitude': dbus.Double(-1.7976931348623157e308),
                    'Speed': dbus.Double(-1), 'Heading': dbus.Double(-1), 'Description': '',
                    'Timestamp': dbus.Struct((dbus.UInt64(self.location_count), dbus.UInt64(0)), signature='tt')},
                   [])
    for client_path, client in list(dbusmock.mockobject.objects.items()):
        if not client_path.startswith('/org/freedesktop/GeoClue2/Client/'):
            continue
        if not client.Get(CLIENT_IFACE, 'Active'):
            continue
        old = client.Get(CLIENT_IFACE, 'Location')
        client.Set(CLIENT_IFACE, 'Location', dbus.ObjectPath(path))
        client.EmitSignal(CLIENT_IFACE, 'LocationUpdated', 'oo', [old, dbus.ObjectPath(path)])


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sus)')
def Clients(self):
    '''Every client as (desktop id, requested accuracy level, whether started).'''
    answer = []
    for client_path, client in sorted(dbusmock.mockobject.objects.items()):
        if client_path.startswith('/org/freedesktop/GeoClue2/Client/'):
            answer.append((client.Get(CLIENT_IFACE, 'DesktopId'),
                           dbus.UInt32(client.Get(CLIENT_IFACE, 'RequestedAccuracyLevel')),
                           'started' if client.Get(CLIENT_IFACE, 'Active') else 'stopped'))
    return answer
