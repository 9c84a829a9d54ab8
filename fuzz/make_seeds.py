#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into corpus/<target>/: small valid inputs of each
format, and a few near misses. Run it again after changing it; the fuzzers add their own finds
to a working copy, never to these folders."""
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


def seeds(target, items):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for name, data in items.items():
        if isinstance(data, str):
            data = data.encode("utf-8")
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


FEED_HEAD = ('<?xml version="1.0" encoding="UTF-8"?><RSS><CHANNEL><TITLE>Box</TITLE>'
             '<LINK>http://10.0.0.1/</LINK><LASTBUILDDATE>Thu, 05 Mar 2009 14:07:09 GMT</LASTBUILDDATE>')


def item(n, date="Thu, 05 Mar 2009 14:07:10 GMT", view="pdf", ctype="scan", desc=None):
    if desc is None:
        desc = "&lt;TABLE&gt;&lt;TR&gt;&lt;TD&gt;cell %d&lt;/TD&gt;&lt;/TR&gt;&lt;/TABLE&gt;" % n
    return ('<ITEM><TITLE>Scan %d</TITLE><DESCRIPTION view="%s" type="1">%s</DESCRIPTION>'
            '<CATEGORY id="3" type="%s" notice="1">Scan</CATEGORY>'
            '<ENCLOSURE url="http://10.0.0.1/v.wav" type="audio/wav" length="9"/>'
            '<GUID>guid-%d</GUID><PUBDATE>%s</PUBDATE></ITEM>' % (n, view, desc, ctype, n, date))


FEED = FEED_HEAD + item(1) + item(2, "5 Mar 2009 14:08 +0900", "1", "1") + "</CHANNEL></RSS>"
FEED_LINK = FEED_HEAD + item(3, desc="&lt;A href=&quot;http://10.0.0.1/doc?id=3&amp;x=1&quot;&gt;doc&lt;/A&gt;") + \
    "</CHANNEL></RSS>"
FEED_EMPTY = FEED_HEAD + "</CHANNEL></RSS>"

seeds("xml_reader", {
    "feed.xml": FEED,
    "search-reply.xml": '<?xml version="1.0"?><SERVERRESPONSE><COM>GETSERVERS</COM><DETAILS>'
                        '<IP4ADRS>127.0.0.2</IP4ADRS><HTTP>80</HTTP><HTTPS>443</HTTPS><HWNAME>Box</HWNAME>'
                        '</DETAILS></SERVERRESPONSE>',
    "result.xml": '<RESULT code="0"><PASSWORD>0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF'
                  '</PASSWORD><TITLE><![CDATA[a <b> & c]]></TITLE><LINK/></RESULT>',
    "references.xml": '<TITLE a="1" b=\'2\'>&#x41;&#66;&amp;&lt;&gt;&quot;&apos; &#x3042; x</TITLE>',
    "comments.xml": '<!DOCTYPE x><!-- c --><?pi x?><RSS><ITEM></ITEM><item/></RSS>',
    "unclosed.xml": '<RSS><CHANNEL><TITLE>x</TITLE>',
})

seeds("feed_analysis", {
    "feed.xml": FEED,
    "feed-link.xml": FEED_LINK,
    "feed-empty.xml": FEED_EMPTY,
    "feed-bad-date.xml": FEED_HEAD + item(4, "31 Feb 2009 10:00 GMT") + "</CHANNEL></RSS>",
    "description.xml": "<TABLE><TR><TD>a</TD><TD>b</TD></TR><TR><TD>c</TD></TR></TABLE>",
})

seeds("rfc822_time", {
    "full": "Mon, 05 Jan 2009 10:20:30 +0900\nThu, 05 Mar 2009 14:07:09 GMT",
    "no-seconds": "5 Jan 2009 10:21 GMT\n5 Jan 2009 10:21:00 GMT",
    "zones": "05 Jan 09 10:20:30 Z\nSun, 31 Dec 1999 23:59:59 EST",
    "impossible": "31 Feb 2009 25:00 PDT\n29 Feb 2000 00:00 -1200",
    "military": "Fri, 13 Mar 2026 12:00:00 A\n1 Jan 1400 00:00 UT",
})

# The program's settings file: the current version with every key, and older or damaged ones.
seeds("config_store", {
    "defaults.dat": "VERSION = 1.00\n# comment\nPORT = 61002\nENTRY_MAX = 10\n",
    "ranges.dat": "VERSION = 1.00\nREGULAR_CHECK_INTERVAL_MS_MIN = 60000\nREGULAR_CHECK_INTERVAL_MS_MAX = 1000\n"
                  "POPUP_EVENT_ERASE_INTERVAL_MS = 0\nENTRY_DEFAULT_SSL = 2\n",
    "numbers.dat": "VERSION = 1.00\nPORT = 99999999999\nHTTP_RETRY = -1\nENTRY_DEFAULT_LOG_MAX = 0x10\n",
    "old.dat": "VERSION = 0.90\nPORT = 61002\n",
    "syntax.dat": "VERSION = 1.00\n[section]\nPORT\n= 5\n",
})


def test_literal(name):
    """A raw string constant of the data file's tests, with its pieces joined."""
    text = open(os.path.join(TOP, "monitor/tests/serializer_test.cpp"), encoding="utf-8").read()
    start = text.index("const std::string %s = " % name)
    end = text.index('";\n', start)
    body = text[start:end + 2]
    parts = re.findall(r'R"\((.*?)\)"|(kCesuGrin)', body, re.S)
    out = b""
    for raw, grin in parts:
        out += b"\xED\xA0\xBD\xED\xB8\x80" if grin else raw.encode("utf-8")
    return out


version5 = test_literal("kHead") + test_literal("kEntryA") + test_literal("kEntryB") + test_literal("kTail")
seeds("data_file", {
    "version5.dat": version5,
    "one-entry.dat": test_literal("kHead").replace(b"<count>2</count>", b"<count>1</count>") +
                     test_literal("kEntryA") + test_literal("kTail"),
    "no-closing-tag.dat": version5.replace(b"</boost_serialization>\n", b""),
    "empty-list.dat": test_literal("kHead").replace(b"<count>2</count>", b"<count>0</count>") + test_literal("kTail"),
})


def record(rid, text, flags=0, mnemonic=0):
    body = text.encode("utf-16-le") + b"\0\0"
    return struct.pack("<IHHHH", rid, 0, flags, 2, len(body)) + struct.pack("<H", mnemonic) + body


def catalog(records, charset=0, extra=b""):
    data = b"".join(records)
    section = struct.pack("<IIIIIII", 1, 28, len(data), 0, charset, 1, len(records)) + data
    other = struct.pack("<IIII", 2, 16, len(extra), 0) + extra if extra else b""
    body = section + other
    head = b"KXLR" + bytes([1, 0, 0, 1])
    head = head.ljust(136, b"\0") + struct.pack("<IIII", 152, len(body), 1 | (2 if extra else 0), 0)
    return head + body


seeds("language_catalog", {
    "two.lrc": catalog([record(184, "About"), record(121, "Machine name")]),
    "flags.lrc": catalog([record(1, "File", 1 | 4, ord("F")), record(2, "Name", 2 | 8), record(3, "x", 16)]),
    "japanese.lrc": catalog([record(100, "\u30d7\u30ea\u30f3\u30bf"), record(101, "")], 128),
    "other-section.lrc": catalog([record(7, "seven")], 0, b"\x01\x02\x03\x04"),
})

seeds("scout_ini", {
    "settings.ini": b"\x01S\x01K\x01V[Application]\nSendPort=61000\nReceivePort=61000\nSendTimeout=4\n"
                    b"ReceiveTimeout=4\n",
    "results.ini": b"\x0bApplication\x08SendPort\x0212[Address0]\r\nIPv4=127.0.0.2\r\n; comment\r\n"
                   b"[AddressEnd]\r\n",
    "broken.ini": b"\x03app\x03key\x05 x y \xef\xbb\xbf[application]\nsendport = 0\nSendTimeout=99\n"
                  b"ReceivePort=-5\n[Application\nkey=\n",
})

reply = ('<?xml version="1.0" encoding="UTF-8"?><SERVERRESPONSE><COM>GETSERVERS</COM><DETAILS>'
         '<IP4ADRS>127.0.0.2</IP4ADRS><IP6ADRS>::1</IP6ADRS><HTTP>80</HTTP><HTTPS>443</HTTPS>'
         '<HWNAME>Box \u30d7\u30ea\u30f3\u30bf</HWNAME><NETBIOS>BOX</NETBIOS><ROMREV>1.00.00</ROMREV>'
         '</DETAILS></SERVERRESPONSE>')
seeds("scout_reply", {
    "reply": bytes([127, 0, 0, 2]) + reply.encode(),
    "foreign-sender": bytes([127, 0, 0, 3]) + reply.encode(),
    "long-names": bytes([127, 0, 0, 9]) + ('<SERVERRESPONSE><COM>GETSERVERS</COM><DETAILS><IP4ADRS>127.0.0.9'
                                           '</IP4ADRS><HWNAME>' + "N" * 60 + '\t\x01</HWNAME><HTTP>99999</HTTP>'
                                           '</DETAILS></SERVERRESPONSE>').encode(),
    "no-details": bytes([127, 0, 0, 2]) + b"<SERVERRESPONSE><COM>GETSERVERS</COM></SERVERRESPONSE>",
})

# FuzzedDataProvider takes its integers from the input's end: these are mostly shapes to mutate.
seeds("event_signal", {
    "one-host": b"127.0.0.2" + bytes([0, 1, 2, 1, 1, 0, 3, 9, 1, 1, 0, 2, 1, 0, 0, 5, 1]),
    "ssl": b"localhost" + bytes([1, 1, 1, 3, 0, 0, 2, 2, 1, 3, 2, 9, 1, 0, 0, 7, 9, 2]),
    "failing": b"h" * 20 + bytes([0, 0, 1, 1, 0, 1, 0, 1, 1, 2, 2, 1]),
})

seeds("codec", {
    "xml": b"\x00" + b"\x03key" + b"a &amp; &#x41;&#66;&lt;\x00\xff",
    "utf8": b"\x01" + b"\x00" + "\u30d7\u30ea\u30f3\u30bf a\xff".encode("utf-8", "surrogateescape") + b"\xed\xa0\xbd",
    "utf16": b"\x02" + b"\x00" + "ab\u3042".encode("utf-16-le") + b"\x3d\xd8\x00\xde" + b"\x00\xd8",
    "cipher": b"\x04" + b"\x05hello" + b"some bytes to encrypt",
    "scrambled": b"\x05" + b"\x0e12345612202604" + b"072FE8A149C80D85CF32D0E2C5A3699BB7894810EF7FCE460CF113210660AA58",
    "password": b"\x06" + b"\x00" + b"secret",
    "wide-password": b"\x07" + b"\x00" + "P@ss".encode("utf-16-le"),
})
