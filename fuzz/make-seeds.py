#!/usr/bin/env python3
"""Writes the seed corpora in corpus/<target>/ from real examples: the records
phones and tessivarctl send, files as the daemon writes them, program output
as the tools print it and packets as they travel. Run it again after changing
a seed; libFuzzer reads the folders as they stand."""
import base64, os, struct, shutil, sys

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus")


def put(target, name, data):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


B64KEY = base64.b64encode(bytes(range(1, 33))).decode()
NONCE = base64.b64encode(bytes(12)).decode()
CT = base64.b64encode(bytes(range(40))).decode()
PEER = "0123456789abcdef0123456789abcdef"

# The envelope as a phone sends it.
env = '{"peerID":"%s","nonce":"%s","ciphertext":"%s","ts":1765765000123}' % (PEER, NONCE, CT)
put("envelope_fuzz", "envelope.json", env)
put("envelope_fuzz", "envelope_trailing.json", env + "\n{}")
put("envelope_fuzz", "envelope_pretty.json", env.replace(",", ",\n  ").replace("{", "{\n  "))
put("envelope_fuzz", "envelope_wrong_types.json", '{"peerID":5,"nonce":null,"ciphertext":[],"ts":"x"}')
put("envelope_fuzz", "envelope_big_ts.json", env.replace("1765765000123", "9223372036854775807"))

requests = [
    '{"method":"health"}',
    '{"method":"capabilities.get","params":null}',
    '{"method":"lan.snapshot","params":{}}',
    '{"method":"scan.tcp","params":{"target":"192.0.2.10","ports":[22,80,443],"timeoutMillis":800,"concurrency":16}}',
    '{"method":"trace.udp","params":{"target":"198.51.100.7","maxHops":8,"probesPerHop":3,"perHopTimeoutMillis":1500}}',
    '{"method":"events.since","params":{"cursor":42,"limit":100}}',
    '{"method":"capture.start","params":{"interface":"eth0","bpf":"tcp port 80","durationSeconds":10,"snapshotLength":256,"maxPackets":1000}}',
    '{"method":"peer.revoke"}',
    '{"method":"health","params":{"x":1e400}}',
]
for i, r in enumerate(requests):
    put("rpc_plaintext_fuzz", "request%d.json" % i, r)
    put("channel_open_fuzz", "sealed%d" % i, b"\x01" + r.encode())
put("rpc_plaintext_fuzz", "reply_ok.json", '{"ok":true,"result":{"status":"ok"}}')
put("rpc_plaintext_fuzz", "reply_error.json", '{"ok":false,"error":"bad scan params"}')
put("channel_open_fuzz", "body_envelope", b"\x00" + env.encode())
put("channel_open_fuzz", "body_wrong_peer", b"\x00" + env.replace(PEER, "nobody").encode())
put("channel_open_fuzz", "body_not_json", b"\x00not json")

params = {
    0: ['{"target":"192.0.2.10","ports":[22,80,443]}', '{"target":"2001:db8::5","ports":[1,65535],"concurrency":1e400}',
        '{"target":"10.0.0.1\\u0000junk","ports":[80]}'],
    1: ['{"target":"198.51.100.7","maxHops":5}', '{"target":null,"maxHops":null}'],
    2: ['{"cursor":0,"limit":500}', '{"cursor":1e400}', 'null'],
    3: ['{"interface":"eth0","bpf":"udp port 53","durationSeconds":5}', '{"maxPackets":-1}'],
}
for sel, texts in params.items():
    for i, t in enumerate(texts):
        put("rpc_params_fuzz", "m%d_%d" % (sel, i), bytes([sel]) + t.encode())

for i, t in enumerate(["aGVsbG8=", B64KEY, "YQ==\r\nYg==", "", "Zm9vYmFy", "Zm9v-_==", "Zg"]):
    put("base64_fuzz", "b%d" % i, t)

for i, t in enumerate(["2025-12-15T11:28:47Z", "2025-12-15T11:28:47.123456789+01:00",
                       "2006-01-02T15:04:05.5-07:00", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z",
                       "2025-02-30T25:61:61Z"]):
    put("rfc3339_fuzz", "t%d" % i, t)

flags = [
    ["-addr", "lan", "-port", "50051"],
    ["--config=/tmp/x", "-pairing=false", "-allow-repairing"],
    ["-watch-interval", "90s", "-list-peers"],
    ["-revoke-peer", PEER, "--", "rest"],
    ["-h"],
    ["-port", "notanumber"],
]
for i, a in enumerate(flags):
    put("flags_fuzz", "daemon%d" % i, b"\x00" + b"\x00".join(x.encode() for x in a))
for i, a in enumerate([["-name", "x", "-count=7", "-on", "-wait", "1m30s"], ["-v=false", "arg"], ["-count", "9999999999999999999999"]]):
    put("flags_fuzz", "set%d" % i, b"\x01" + b"\x00".join(x.encode() for x in a))

put("neighbor_text_fuzz", "arp.txt",
    "? (192.168.1.1) at 0:11:22:a:b:c on en0 ifscope [ethernet]\n"
    "? (192.168.1.23) at (incomplete) on en0 ifscope [ethernet]\n"
    "printer.lan (192.168.1.40) at A4:5E:60:D1:2:3F on en0 ifscope [ethernet]\n")
put("neighbor_text_fuzz", "ndp.txt",
    "Neighbor                             Linklayer Address  Netif Expire    St Flgs Prbs\n"
    "fe80::1%lo0                          (incomplete)         lo0 permanent R\n"
    "fe80::a4:5eff:fe60:d102%en0          a4:5e:60:d1:2:3f     en0 23h59m58s S\n"
    "2001:db8::7                          0:1:2:3:4:5          en0 permanent R R\n")

put("server_key_fuzz", "key", B64KEY + "\n")
put("server_key_fuzz", "key_blanks", "  " + B64KEY + " \r\n")
put("server_key_fuzz", "short", base64.b64encode(bytes(31)).decode() + "\n")
put("server_key_fuzz", "empty", "")

put("pairing_complete_fuzz", "complete.json",
    '{"clientPublicKey":"%s","pairingCode":"00412345","name":"Pixel"}' % B64KEY)
put("pairing_complete_fuzz", "zero_key.json",
    '{"clientPublicKey":"%s","pairingCode":"123456"}' % base64.b64encode(bytes(32)).decode())
put("pairing_complete_fuzz", "unicode_name.json",
    '{"clientPublicKey":"%s","pairingCode":"1","name":"K\\u00fcche \\ud83d\\ude00"}' % B64KEY)
put("pairing_complete_fuzz", "wrong_types.json", '{"clientPublicKey":1,"pairingCode":[]}')

peer = ('{\n  "peers": {\n    "%s": {\n      "id": "%s",\n      "name": "Pixel",\n'
        '      "publicKey": "%s",\n      "createdAt": "2025-12-15T11:28:47.123+01:00"\n    }\n  }\n}\n') % (PEER, PEER, B64KEY)
put("peers_json_fuzz", "one.json", peer)
put("peers_json_fuzz", "empty.json", '{\n  "peers": {}\n}\n')
put("peers_json_fuzz", "null.json", '{"peers":null}')
put("peers_json_fuzz", "case.json", '{"PEERS": {"k1": {"ID": "stored-id", "Name": "old phone", "PUBLICKEY": "pk", "CreatedAt": "2024-01-01T00:00:00Z"}}}')
put("peers_json_fuzz", "bad_time.json", '{"peers": {"a": {"createdAt": "yesterday"}}}')

rpc_body = env
http = [
    "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:50051\r\n\r\n",
    "POST /v1/pairing/challenge HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n",
    "POST /v1/rpc HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" % (len(rpc_body), rpc_body),
    "POST /v1/rpc HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n2\r\n1}\r\n0\r\n\r\n",
    "GET /healthz HTTP/1.1\r\nHost: h\r\n\r\nGET /healthz HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
    "GET http://127.0.0.1:50051/healthz HTTP/1.1\r\nHost: h\r\n\r\n",
    "POST /v1/pairing/complete HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 20\r\n\r\n{\"pairingCode\":\"1\"}",
    "GET /nothing?x=1 HTTP/1.0\r\n\r\n",
]
for i, t in enumerate(http):
    put("http_request_fuzz", "req%d.http" % i, t)

trace = ("traceroute to 10.231.1.2 (10.231.1.2), 5 hops max, 60 byte packets\n"
         " 1  10.231.0.2  0.272 ms  0.005 ms\n 2  * *\n 3  * * *\n"
         " 5  10.0.0.1  1.0 ms 10.0.0.9  0.5 ms  2.0 ms\n    10.0.0.9  0.5 ms\n")
put("traceroute_line_fuzz", "v4.txt", trace)
put("traceroute_line_fuzz", "v6.txt", "traceroute to fd98::2 (fd98::2), 5 hops max, 80 byte packets\n 1  fd99::2  0.125 ms  0.005 ms\n 6  2001:db8::1  3.210 ms\n")
put("traceroute_line_fuzz", "odd.txt", " 1  10.231.0.2  0.072 ms !H  0.003 ms !H\n\t7\t10.1.2.3\t1.000ms\n 9  10.0.0.9  3 ms\n7\n")

for i, t in enumerate(["192.168.1.20:50051", "[fe80::1]:9",
                       "pellux-orvat://pair?host=192.168.1.20&port=50051&code=00412345&fingerprint=" + PEER,
                       "pellux-orvat://pair?host=%5Bfd00%3A%3A1%5D&port=1&code=1&fingerprint=" + PEER,
                       "pellux-orvat://pair?port=1&code=1"]):
    put("pairing_link_fuzz", "t%d" % i, t)


# tessivarctl's pairing replies: flags byte, challenge body, NUL, completion
# body, as the daemon answers (key bytes 1..32; the completion names PEER).
import hashlib
FP = hashlib.sha256(bytes(range(1, 33))).hexdigest()[:32]
chal = '{"serverPublicKey":"%s","serverFingerprint":"%s","expiresAt":"2026-12-15T10:00:00Z"}' % (B64KEY, FP)
done = '{"peerID":"%s","serverPublicKey":"%s","createdAt":"2026-12-15T10:00:00Z"}' % (PEER, B64KEY)
put("pairing_reply_fuzz", "paired", b"\x00" + chal.encode() + b"\x00" + done.encode())
put("pairing_reply_fuzz", "paired_pinned", b"\x01" + chal.replace(FP, FP.upper()).encode() + b"\x00" + done.encode())
put("pairing_reply_fuzz", "refused", b"\x02" + b'{"error":"pairing code expired"}\r\n')
put("pairing_reply_fuzz", "complete_failed", b"\x04" + chal.encode() + b"\x00" + b"Internal Server Error\n")

# Packets: link type index then length-prefixed packets (see the target).
def csum(b):
    if len(b) % 2: b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16: s = (s & 0xffff) + (s >> 16)
    return (~s) & 0xffff


def ipv4(proto, payload, src=b"\xc0\x00\x02\x01", dst=b"\xc0\x00\x02\x02"):
    h = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 1, 0, 64, proto, 0, src, dst)
    h = h[:10] + struct.pack("!H", csum(h)) + h[12:]
    return h + payload


def ipv6(nh, payload):
    return struct.pack("!IHBB16s16s", 6 << 28, len(payload), nh, 64,
                       bytes.fromhex("20010db8000000000000000000000001"),
                       bytes.fromhex("20010db8000000000000000000000002")) + payload


def udp(sport, dport, payload):
    return struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload


def tcp(sport, dport):
    return struct.pack("!HHIIBBHHH", sport, dport, 1, 0, 5 << 4, 0x02, 65535, 0, 0)


def dns_query(name):
    q = b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"
    return struct.pack("!HHHHHH", 0x1234, 0x0100, 1, 0, 0, 0) + q + b"\0\1\0\1"


def eth(ethertype, payload):
    return b"\x02" * 6 + b"\x04" * 6 + struct.pack("!H", ethertype) + payload


def packets(link_index, pkts):
    data = bytes([link_index])
    for p in pkts:
        p = p[:255]
        data += bytes([len(p)]) + p
    return data


dns4 = ipv4(17, udp(40000, 53, dns_query("printer.lan")))
ptr = struct.pack("!HHHHHH", 1, 0x0100, 2, 0, 0, 0) + b"\3www\7example\3com\0\0\1\0\1" + b"\xc0\x0c\0\1\0\1"
put("packet_decoder_fuzz", "ethernet", packets(1, [eth(0x0800, dns4), eth(0x0800, ipv4(6, tcp(50000, 443))),
                                                  eth(0x86dd, ipv6(17, udp(5353, 5353, dns_query("a.local")))),
                                                  eth(0x0806, bytes(28))]))
put("packet_decoder_fuzz", "raw", packets(4, [ipv4(1, b"\x08\0\0\0\0\0\0\0"), ipv6(58, b"\x80\0\0\0\0\0\0\0"),
                                             ipv4(17, udp(1234, 53, ptr))]))
put("packet_decoder_fuzz", "sll", packets(6, [struct.pack("!HHH8sH", 0, 1, 6, b"\2" * 8, 0x0800) + ipv4(6, tcp(1, 2))]))
put("packet_decoder_fuzz", "sll2", packets(9, [struct.pack("!HHIHBB8s", 0x0800, 0, 2, 1, 0, 6, b"\2" * 8) + dns4]))
put("packet_decoder_fuzz", "null", packets(0, [struct.pack("<I", 2) + dns4, struct.pack("<I", 30) + ipv6(6, tcp(3, 4))]))
put("packet_decoder_fuzz", "vlan", packets(1, [b"\x02" * 6 + b"\x04" * 6 + b"\x81\x00\x00\x05\x08\x00" + dns4]))
