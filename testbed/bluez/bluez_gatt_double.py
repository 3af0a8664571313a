'''bluetoothd for the BlueZ radio's tests: python-dbusmock's bluez5 template with one adapter (hci0), and the
LE central behaviour the template lacks, added through dbusmock's own AddObject/AddMethods: peripherals
heard in discovery, connections that resolve a GATT tree, reads, writes, notifications, and the error
replies bluetoothd sends for them (its names and texts, as its D-Bus API documents them).

Each peripheral has one service, 0000fd50, with three characteristics: 00002b10 (notify),
00002b11 (write, write-without-response) and 00002b12 (read, value 01 02).

Controls on org.bluez.Mock at "/": AddLeAdapter (called first), AddPeer, FailNext, SetAttError, Notify,
EndNotifications, AnnounceDiscovering, Writes, HoldReplies, Calls.
Every answer is given at once, in the order the calls came, unless HoldReplies holds the calls of a member:
those are taken (and count as on their way) and carried out and answered when the hold ends. While one is on
its way, bluetoothd refuses with InProgress what it refuses beside it: a StartDiscovery beside the caller's
StopDiscovery and the other way round, a second read or a second write request of one characteristic (a
write beside a read is taken), a second notification request.
'''

import dbus

from dbusmock import OBJECT_MANAGER_IFACE, mockobject
from dbusmock.templates import bluez5
# The template's own controls (AddAdapter, AddDevice...) stay on org.bluez.Mock.
from dbusmock.templates.bluez5 import *  # noqa: F401,F403 pylint: disable=wildcard-import,unused-wildcard-import

BUS_NAME = bluez5.BUS_NAME
MAIN_OBJ = bluez5.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MOCK_IFACE = bluez5.BLUEZ_MOCK_IFACE
ADAPTER_IFACE = bluez5.ADAPTER_IFACE
DEVICE_IFACE = bluez5.DEVICE_IFACE
SERVICE_IFACE = 'org.bluez.GattService1'
CHAR_IFACE = 'org.bluez.GattCharacteristic1'
ADAPTER = '/org/bluez/hci0'

BASE = '-0000-1000-8000-00805f9b34fb'
SERVICE_UUID = '0000fd50' + BASE
CHARACTERISTICS = [
    ('00002b10' + BASE, ['notify'], b''),
    ('00002b11' + BASE, ['write', 'write-without-response'], b''),
    ('00002b12' + BASE, ['read'], b'\x01\x02'),
]

# member -> (error name, text): every call of that member is refused so until cleared.
FAILURES = {}
# member -> calls got, refused ones included.
CALLS = {}
# The members add_holdable_methods added: their calls are counted as they come, before a busy refusal.
HOLDABLE = set()
# device path -> what the peer is and holds.
PEERS = {}
# The last discovery filter set.
FILTER = {}
# Members whose calls are held, and the calls held: (member, object path, sender, write type, carry out).
HOLDING = set()
HELD = []


def error(name, text):
    return dbus.exceptions.DBusException(text, name='org.bluez.Error.' + name)


def att_error(code):
    '''The error bluetoothd's GATT client answers an ATT error of the peer with.'''
    if code == 0x02:
        return error('NotPermitted', 'Read not permitted')
    if code == 0x03:
        return error('NotPermitted', 'Write not permitted')
    if code in (0x05, 0x0c, 0x0f):
        return error('NotPermitted', 'Not paired')
    if code == 0x08:
        return error('NotAuthorized', 'Not authorized')
    if code == 0x07:
        return error('InvalidArguments', 'Invalid offset')
    if code == 0x0d:
        return error('InvalidArguments', 'Invalid Length')
    if code == 0x06:
        return error('NotSupported', 'Not supported')
    return error('Failed', f'Operation failed with ATT error: 0x{code:02x}')


def refuse_if_asked(member):
    if member not in HOLDABLE:
        CALLS[member] = CALLS.get(member, 0) + 1
    if member in FAILURES:
        name, text = FAILURES[member]
        raise dbus.exceptions.DBusException(text, name=name)


def emit_added(path, interface, props):
    mockobject.objects['/'].EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}', [
        dbus.ObjectPath(path), {interface: props}])


def emit_removed(path, interface):
    mockobject.objects['/'].EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas', [
        dbus.ObjectPath(path), [interface]])


def changed(obj, interface, props):
    '''Sets properties (new ones too) and signals them, as bluetoothd does.'''
    for name, value in props.items():
        obj.props.setdefault(interface, {})[name] = value
    obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [interface, props, []])


def peer_of(path):
    for device, peer in PEERS.items():
        if path == device or path.startswith(device + '/'):
            return device, peer
    raise error('Failed', 'Not connected')


def characteristic_of(obj):
    device, peer = peer_of(obj.path)
    if not peer['connected']:
        raise error('Failed', 'Not connected')
    return peer, obj.props[CHAR_IFACE]


# ---- calls that can be held ----

def busy(member, path, sender, kind):
    '''True when bluetoothd refuses the call while the held ones are on their way.'''
    for held_member, held_path, held_sender, held_kind, _run in HELD:
        if member == 'StartDiscovery' and held_member == 'StopDiscovery' and held_sender == sender:
            return True
        if member == 'StopDiscovery' and held_member == 'StartDiscovery' and held_sender == sender:
            return True
        if held_path != path:
            continue
        if member == 'ReadValue' and held_member == 'ReadValue':
            return True
        if member == 'WriteValue' and held_member == 'WriteValue' and held_kind != 'command':
            return True
        if member in ('StartNotify', 'StopNotify') and held_member in ('StartNotify', 'StopNotify'):
            return True
    return False


def add_holdable_methods(obj, interface, methods):
    '''Adds methods (name, in signature, out signature, function) that answer through dbus-python's
    callbacks, so that HoldReplies can keep their answer.'''
    for name, in_sig, out_sig, function in methods:
        HOLDABLE.add(name)

        def method(self, *args, ok=None, err=None, sender=None, name=name, out_sig=out_sig, function=function):
            CALLS[name] = CALLS.get(name, 0) + 1
            kind = ''
            if name == 'WriteValue' and len(args) > 1:
                kind = str(args[1].get('type', 'request'))

            def run():
                try:
                    result = function(self, *args)
                except Exception as e:  # pylint: disable=broad-except
                    err(e)
                    return
                if out_sig:
                    ok(result)
                else:
                    ok()

            if busy(name, self.path, sender, kind):
                err(error('InProgress', 'Operation already in progress' if 'Discovery' in name else 'In Progress'))
            elif name in HOLDING:
                HELD.append((name, self.path, sender, kind, run))
            else:
                run()
        # What dbus.service.method would set; its checks do not fit a method of variable arguments.
        method._dbus_is_method = True
        method._dbus_async_callbacks = ('ok', 'err')
        method._dbus_interface = interface
        method._dbus_in_signature = in_sig
        method._dbus_out_signature = out_sig
        method._dbus_sender_keyword = 'sender'
        method._dbus_path_keyword = None
        method._dbus_rel_path_keyword = None
        method._dbus_destination_keyword = None
        method._dbus_message_keyword = None
        method._dbus_connection_keyword = None
        method._dbus_args = [f'arg{i}' for i in range(1, len(dbus.Signature(in_sig)) + 1)]
        method._dbus_get_args_options = {'byte_arrays': False}
        method.__name__ = name
        obj.methods.setdefault(interface, {})[name] = (in_sig, out_sig, '', method)


# ---- the adapter ----

def start_discovery(adapter):
    refuse_if_asked('StartDiscovery')
    if adapter.props[ADAPTER_IFACE]['Discovering']:
        raise error('InProgress', 'Operation already in progress')
    changed(adapter, ADAPTER_IFACE, {'Discovering': dbus.Boolean(True)})
    # Whatever advertises is heard now: its signal strength appears.
    for device in PEERS:
        changed(mockobject.objects[device], DEVICE_IFACE, {'RSSI': dbus.Int16(-60)})


def stop_discovery(adapter):
    refuse_if_asked('StopDiscovery')
    if not adapter.props[ADAPTER_IFACE]['Discovering']:
        raise error('Failed', 'No discovery started')
    changed(adapter, ADAPTER_IFACE, {'Discovering': dbus.Boolean(False)})
    # What discovery heard goes stale with it.
    for device in PEERS:
        obj = mockobject.objects[device]
        if obj.props[DEVICE_IFACE].pop('RSSI', None) is not None:
            obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as',
                           [DEVICE_IFACE, dbus.Dictionary({}, signature='sv'), ['RSSI']])


def set_discovery_filter(_adapter, discovery_filter):
    refuse_if_asked('SetDiscoveryFilter')
    FILTER.clear()
    FILTER.update(discovery_filter)


# ---- devices ----

def connect(device):
    refuse_if_asked('Connect')
    peer = PEERS[device.path]
    if peer['connected']:
        return
    peer['connected'] = True
    device.UpdateProperties(DEVICE_IFACE, {'Connected': dbus.Boolean(True)})
    service = device.path + '/service0010'
    service_props = {
        'UUID': dbus.String(SERVICE_UUID),
        'Device': dbus.ObjectPath(device.path),
        'Primary': dbus.Boolean(True),
        'Handle': dbus.UInt16(0x10),
    }
    mockobject.objects['/'].AddObject(service, SERVICE_IFACE, service_props, [])
    emit_added(service, SERVICE_IFACE, service_props)
    peer['objects'] = [service]
    for index, (uuid, flags, value) in enumerate(CHARACTERISTICS, start=1):
        path = f'{service}/char{0x10 + index:04x}'
        props = {
            'UUID': dbus.String(uuid),
            'Service': dbus.ObjectPath(service),
            'Flags': dbus.Array(flags, signature='s'),
            'Notifying': dbus.Boolean(False),
            'Value': dbus.Array(value, signature='y'),
            'MTU': dbus.UInt16(185),
            'Handle': dbus.UInt16(0x10 + index),
        }
        mockobject.objects['/'].AddObject(path, CHAR_IFACE, props, [])
        add_holdable_methods(mockobject.objects[path], CHAR_IFACE, [
            ('ReadValue', 'a{sv}', 'ay', read_value),
            ('WriteValue', 'aya{sv}', '', write_value),
            ('StartNotify', '', '', start_notify),
            ('StopNotify', '', '', stop_notify),
        ])
        emit_added(path, CHAR_IFACE, props)
        peer['objects'].append(path)
    device.UpdateProperties(DEVICE_IFACE, {'ServicesResolved': dbus.Boolean(True)})


def disconnect(device):
    refuse_if_asked('Disconnect')
    peer = PEERS[device.path]
    if not peer['connected']:
        raise error('NotConnected', 'Not Connected')
    peer['connected'] = False
    device.UpdateProperties(DEVICE_IFACE, {'ServicesResolved': dbus.Boolean(False)})
    device.UpdateProperties(DEVICE_IFACE, {'Connected': dbus.Boolean(False)})
    # A device that is not bonded loses its GATT tree with the link.
    for path in reversed(peer['objects']):
        interface = SERVICE_IFACE if path.endswith('service0010') else CHAR_IFACE
        mockobject.objects['/'].RemoveObject(path)
        emit_removed(path, interface)
    peer['objects'] = []


# ---- characteristics ----

def read_value(obj, _options):
    refuse_if_asked('ReadValue')
    peer, props = characteristic_of(obj)
    if 'read' not in props['Flags']:
        raise error('NotPermitted', 'Read not permitted')
    if peer['att']:
        raise att_error(peer['att'])
    value = props['Value']
    # bluetoothd updates the property with what it read before it answers.
    obj.UpdateProperties(CHAR_IFACE, {'Value': dbus.Array(value, signature='y')})
    return dbus.Array(value, signature='y')


def write_value(obj, value, options):
    refuse_if_asked('WriteValue')
    peer, props = characteristic_of(obj)
    kind = str(options.get('type', 'request'))
    needed = 'write-without-response' if kind == 'command' else 'write'
    if needed not in props['Flags']:
        raise error('NotPermitted', 'Write not permitted')
    if kind != 'command' and peer['att']:
        raise att_error(peer['att'])
    peer['writes'].append((kind, bytes(value)))


def start_notify(obj):
    refuse_if_asked('StartNotify')
    _peer, props = characteristic_of(obj)
    if 'notify' not in props['Flags'] and 'indicate' not in props['Flags']:
        raise error('NotSupported', 'Notify not supported')
    if props['Notifying']:
        raise error('Failed', 'Already notifying')
    obj.UpdateProperties(CHAR_IFACE, {'Notifying': dbus.Boolean(True)})


def stop_notify(obj):
    refuse_if_asked('StopNotify')
    _peer, props = characteristic_of(obj)
    if not props['Notifying']:
        raise error('Failed', 'Not notifying')
    obj.UpdateProperties(CHAR_IFACE, {'Notifying': dbus.Boolean(False)})


# ---- controls ----

@dbus.service.method(MOCK_IFACE, in_signature='ssa{qay}', out_signature='s')
def AddPeer(_self, address, name, manufacturer):
    '''A connectable LE peripheral; an empty name: none (its Alias is then the address with "-").'''
    path = ADAPTER + '/dev_' + address.replace(':', '_').upper()
    props = {
        'Address': dbus.String(address),
        'AddressType': dbus.String('random'),
        'Alias': dbus.String(name if name else address.replace(':', '-')),
        'Paired': dbus.Boolean(False),
        'Bonded': dbus.Boolean(False),
        'Trusted': dbus.Boolean(False),
        'Blocked': dbus.Boolean(False),
        'LegacyPairing': dbus.Boolean(False),
        'Connected': dbus.Boolean(False),
        'ServicesResolved': dbus.Boolean(False),
        'Adapter': dbus.ObjectPath(ADAPTER),
        'UUIDs': dbus.Array([SERVICE_UUID], signature='s'),
        'ManufacturerData': dbus.Dictionary(
            {dbus.UInt16(k): dbus.Array(v, signature='y', variant_level=1) for k, v in manufacturer.items()},
            signature='qv'),
    }
    if name:
        props['Name'] = dbus.String(name)
    mockobject.objects['/'].AddObject(path, DEVICE_IFACE, props, [
        ('Connect', '', '', connect),
        ('Disconnect', '', '', disconnect),
    ])
    PEERS[path] = {'connected': False, 'objects': [], 'att': 0, 'writes': []}
    # RSSI appears once discovery hears the peer (a device only remembered has none).
    if mockobject.objects[ADAPTER].props[ADAPTER_IFACE]['Discovering']:
        mockobject.objects[path].props[DEVICE_IFACE]['RSSI'] = dbus.Int16(-60)
    emit_added(path, DEVICE_IFACE, mockobject.objects[path].props[DEVICE_IFACE])
    return path


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='')
def FailNext(_self, member, name, text):
    '''Refuses every call of `member` with the error `name` and `text`; an empty name ends that.'''
    if name:
        FAILURES[member] = (name, text)
    else:
        FAILURES.pop(member, None)


@dbus.service.method(MOCK_IFACE, in_signature='sy', out_signature='')
def SetAttError(_self, device, code):
    '''The peer answers reads and write requests with this ATT error (0: answers them).'''
    PEERS[device]['att'] = int(code)


@dbus.service.method(MOCK_IFACE, in_signature='ssay', out_signature='')
def Notify(_self, device, uuid, value):
    '''The peer notifies `value` on the characteristic `uuid`, if a client subscribed.'''
    for path in PEERS[device]['objects']:
        props = mockobject.objects[path].props.get(CHAR_IFACE)
        if props and props['UUID'] == uuid and props['Notifying']:
            mockobject.objects[path].UpdateProperties(CHAR_IFACE, {'Value': dbus.Array(value, signature='y')})


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def EndNotifications(_self, device):
    '''bluetoothd ends every notification of the peer on its own.'''
    for path in PEERS[device]['objects']:
        props = mockobject.objects[path].props.get(CHAR_IFACE)
        if props and props['Notifying']:
            mockobject.objects[path].UpdateProperties(CHAR_IFACE, {'Notifying': dbus.Boolean(False)})


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def AnnounceDiscovering(_self, discovering):
    '''Signals the adapter's Discovering, as another client's discovery starting or ending does.'''
    changed(mockobject.objects[ADAPTER], ADAPTER_IFACE, {'Discovering': dbus.Boolean(discovering)})


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='a(say)')
def Writes(_self, device):
    '''What was written to the peer, in order: ("request" or "command", value).'''
    return dbus.Array([(kind, dbus.ByteArray(value)) for kind, value in PEERS[device]['writes']],
                      signature='(say)')


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='u')
def Calls(_self, member):
    '''How many calls of `member` came so far, refused ones included.'''
    return dbus.UInt32(CALLS.get(member, 0))


@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='')
def HoldReplies(_self, member, hold):
    '''Holds the calls of `member` from now on; ending the hold carries out and answers those held, in order.'''
    if hold:
        HOLDING.add(member)
        return
    HOLDING.discard(member)
    ready = [entry for entry in HELD if entry[0] == member]
    HELD[:] = [entry for entry in HELD if entry[0] != member]
    for entry in ready:
        entry[4]()


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def AddLeAdapter(self):
    '''The template's adapter hci0, powered, with discovery as bluetoothd runs it.'''
    path = bluez5.AddAdapter(self, 'hci0', 'vanyx-double')
    adapter = mockobject.objects[path]
    add_holdable_methods(adapter, ADAPTER_IFACE, [
        ('StartDiscovery', '', '', start_discovery),
        ('StopDiscovery', '', '', stop_discovery),
    ])
    adapter.AddMethods(ADAPTER_IFACE, [
        ('SetDiscoveryFilter', 'a{sv}', '', set_discovery_filter),
    ])
    changed(adapter, ADAPTER_IFACE, {'PowerState': dbus.String('on')})
    return path


def load(mock, parameters):
    bluez5.load(mock, parameters)
