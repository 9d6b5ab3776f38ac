"""xcrypto for Python: the CFE signing and transmission layer over its C API
(xcrypto_c.h), with ctypes and the standard library only.

    import xcrypto
    with xcrypto.Context("empresa.pem", password) as ctx:
        signed = ctx.sign(document)          # bytes in (Latin-1), bytes out (UTF-8)
        answer = ctx.call("sobre", signed)   # DGI's answer element

Texts are bytes; a str argument is encoded as the text's place asks (Latin-1
for documents and names, UTF-8 for a reception body). Where the library gives
a failure result (an empty signed text, no context) the call raises
XcryptoError with the library's message; a transport failure of the
web-service bridge raises BridgeError.

The shared library is the one XCRYPTO_LIBRARY names, else the installed
libxcrypto, else the build tree's (build/libxcrypto.so beside the sources).
"""

import ctypes
import ctypes.util
import datetime
import os
import sys
import threading

__all__ = [
    "XcryptoError", "BridgeError", "Context", "version", "abi_version", "select_edition", "edition",
    "decpki", "set_setting", "set_message_sink", "create", "close", "bye", "makecert", "qr",
    "get_digest", "get_hash", "triple", "last_signing_error", "adenda", "adenda_path", "get_cot",
    "envio_ucfe", "hay_ws",
]

_OK, _ERROR_BRIDGE = 0, -2
_EDITIONS = {None: -1, "xcrypto": 0, "xcrypto5": 1}
_FIELDS = {"ruc": 0, "not_after": 1, "certificate": 2, "issuer_name": 3, "issuer_serial": 4, "base": 5}


class XcryptoError(Exception):
    """A failure the library reported: its status and its message."""

    def __init__(self, message, status=0):
        super().__init__(message)
        self.status = status


class BridgeError(XcryptoError):
    """The web-service bridge's transport failure (refused, TLS, time-out, ...)."""


def _load():
    candidates = []
    if os.environ.get("XCRYPTO_LIBRARY"):
        candidates.append(os.environ["XCRYPTO_LIBRARY"])
    installed = ctypes.util.find_library("xcrypto")
    if installed:
        candidates.append(installed)
    here = os.path.dirname(os.path.abspath(__file__))
    candidates.append(os.path.join(here, "..", "..", "..", "build", "libxcrypto.so"))
    errors = []
    for name in candidates:
        try:
            return ctypes.CDLL(name)
        except OSError as e:
            errors.append(str(e))
    raise ImportError("libxcrypto not found: " + "; ".join(errors))


_lib = _load()
_c_char_pp = ctypes.POINTER(ctypes.c_char_p)
_size_p = ctypes.POINTER(ctypes.c_size_t)
_Sink = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)

_lib.xcrypto_last_error.restype = ctypes.c_char_p
_lib.xcrypto_version.restype = ctypes.c_char_p
_lib.xcrypto_free.argtypes = [ctypes.c_void_p]
_lib.xcrypto_context_free.argtypes = [ctypes.c_void_p]
_lib.xcrypto_set_message_box_sink.argtypes = [_Sink, ctypes.c_void_p]
_lib.xcrypto_set_message_line_sink.argtypes = [_Sink, ctypes.c_void_p]


def _check(status):
    if status != _OK:
        message = _lib.xcrypto_last_error().decode("utf-8", "replace")
        raise (BridgeError if status == _ERROR_BRIDGE else XcryptoError)(message, status)


def _bytes(text, encoding="latin-1"):
    if text is None:
        return b""
    return text.encode(encoding) if isinstance(text, str) else bytes(text)


def _texts(*texts):
    """The (pointer, length) pairs of the C call for each text."""
    out = []
    for text in texts:
        data = _bytes(text)
        out += [data, ctypes.c_size_t(len(data))]
    return out


def _text_result(function, *args):
    """Calls a C function whose last two arguments receive a text; gives it as bytes."""
    out = ctypes.c_void_p()
    length = ctypes.c_size_t()
    _check(function(*args, ctypes.byref(out), ctypes.byref(length)))
    try:
        return ctypes.string_at(out, length.value)
    finally:
        _lib.xcrypto_free(out)


# --- Messages for the user -------------------------------------------------------------

_messages = threading.local()
_handler = None


def _default_handler(text):
    sys.stderr.write(text.decode("latin-1") + "\n")


@_Sink
def _on_message(_user, text, length):
    data = ctypes.string_at(text, length)
    _messages.last = data
    try:
        (_handler or _default_handler)(data)
    except Exception:  # a sink must not raise into the library
        pass


_check(_lib.xcrypto_set_message_box_sink(_on_message, None))
_check(_lib.xcrypto_set_message_line_sink(_on_message, None))


def set_message_sink(handler):
    """Messages for the user (message box and message line, Latin-1 bytes)
    go to handler(text); None restores the default, a line on standard error."""
    global _handler
    _handler = handler


def _last_message():
    return getattr(_messages, "last", b"").decode("latin-1")


# --- The library ---------------------------------------------------------------------

def version():
    """The library's version, "MAJOR.MINOR.PATCH"."""
    return _lib.xcrypto_version().decode()


def abi_version():
    """The C API's version: major * 1000 + minor."""
    return _lib.xcrypto_abi_version()


def select_edition(name):
    """Chooses the process's edition, "xcrypto" or "xcrypto5"."""
    if name not in ("xcrypto", "xcrypto5"):
        raise XcryptoError("no such edition: %r" % (name,))
    _check(_lib.xcrypto_select_edition(_EDITIONS[name]))


def edition():
    """The process's edition, "xcrypto" or "xcrypto5"."""
    number = ctypes.c_int()
    _check(_lib.xcrypto_edition(ctypes.byref(number)))
    return next(name for name, value in _EDITIONS.items() if value == number.value)


def decpki():
    """Binds the toolkit; calling it again does nothing."""
    _check(_lib.xcrypto_decpki())


def set_setting(name, value):
    """Sets a text setting of the installation (platform/settings.h), such as
    "consultationUrl" or "caBundle"."""
    _check(_lib.xcrypto_set_setting(*_texts(name.encode(), _bytes(value, "utf-8"))))


def create(cert, password):
    """Opens the process-wide context from the certificate file and password
    (Latin-1); gives the certificate text (Base64, ASCII). Raises XcryptoError
    with the library's message when no context could be opened."""
    _messages.last = b""
    text = _text_result(_lib.xcrypto_create, *_texts(cert, password)).decode("ascii")
    if not text:
        raise XcryptoError(_last_message() or "the crypto context could not be opened")
    return text


def close():
    """Ends the process-wide context."""
    _check(_lib.xcrypto_close())


def bye():
    """Releases the process-wide values."""
    _check(_lib.xcrypto_bye())


def makecert(name, password):
    """Writes NAME.cer and NAME.pem from the PKCS#12 file NAME(.pfx)."""
    result = ctypes.c_int()
    _check(_lib.xcrypto_makecert(*_texts(name, password), ctypes.byref(result)))
    if result.value != 0:
        raise XcryptoError("xmakecert gave %d: %s" % (result.value, _last_message()))


def qr(text, path):
    """Writes the QR image (BMP) of text to path; raises when none was written."""
    result = ctypes.c_int()
    _check(_lib.xcrypto_qr_bitmap(*_texts(text, path), ctypes.byref(result)))
    if result.value != 1:
        raise XcryptoError("no QR image was written to %s" % (path,))


def get_digest(document):
    """The first DigestValue of a document, or b""."""
    return _text_result(_lib.xcrypto_get_digest, *_texts(document))


def get_hash(document, type_, series, number):
    """The DigestValue of the CFE of that type, series and number, or b""."""
    d, dl, s, sl = _texts(document, series)
    return _text_result(_lib.xcrypto_get_hash, d, dl, ctypes.c_int(type_), s, sl, ctypes.c_longlong(number))


def triple(document):
    """The document with its complementary fiscal data encrypted, or b""."""
    return _text_result(_lib.xcrypto_triple, *_texts(document))


def last_signing_error():
    """Why the thread's last signing call gave no text (English), or "" after a success."""
    return _text_result(_lib.xcrypto_last_signing_error).decode("utf-8", "replace")


def adenda(path, observations=b"", notes=b""):
    """Writes the inter-company envelope of the signed CFE at path; True when written."""
    written = ctypes.c_int()
    _check(_lib.xcrypto_adenda(*_texts(path, observations, notes), ctypes.byref(written)))
    return written.value == 1


def adenda_path(path):
    """Where adenda writes the envelope of path."""
    return _text_result(_lib.xcrypto_adenda_path, *_texts(path)).decode("latin-1")


def get_cot(date, tax_number=b""):
    """BCU's exchange rate on date: 0 when the answer holds none, -1 when nothing was sent."""
    rate = ctypes.c_double()
    _check(_lib.xcrypto_get_cot(*_texts(date, tax_number), ctypes.byref(rate)))
    return rate.value


def envio_ucfe(envelope):
    """Posts an envelope to the provider's inbox; its response code, -1 on failure."""
    result = ctypes.c_double()
    _check(_lib.xcrypto_envio_ucfe(*_texts(envelope), ctypes.byref(result)))
    return result.value


def hay_ws():
    """True when the edition's web-service bridge can be created."""
    result = ctypes.c_int()
    _check(_lib.xcrypto_hay_ws(ctypes.byref(result)))
    return result.value == 1


# --- Crypto contexts -----------------------------------------------------------------

class Context:
    """A crypto context of one company, opened from its certificate file (with
    its PKCS#12 key file beside it) and password, by an edition ("xcrypto",
    "xcrypto5", or None for the process's). Raises XcryptoError with the
    library's message when it cannot be opened."""

    def __init__(self, cert, password, edition=None):
        if edition not in _EDITIONS:
            raise XcryptoError("no such edition: %r" % (edition,))
        self._handle = ctypes.c_void_p()
        _messages.last = b""
        _check(_lib.xcrypto_open(*_texts(cert, password), _EDITIONS[edition], ctypes.byref(self._handle)))
        if not self._handle.value:
            raise XcryptoError(_last_message() or "the crypto context could not be opened")

    def close(self):
        """Releases the context; it cannot be used afterwards."""
        if self._handle is not None and self._handle.value:
            _lib.xcrypto_context_free(self._handle)
        self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def __del__(self):
        self.close()

    def _h(self):
        if self._handle is None:
            raise XcryptoError("the context is closed")
        return self._handle

    def field(self, name):
        """One field: "ruc", "not_after", "certificate", "issuer_name", "issuer_serial", "base"."""
        return _text_result(_lib.xcrypto_context_field, self._h(), _FIELDS[name]).decode("latin-1")

    ruc = property(lambda self: self.field("ruc"))
    not_after = property(lambda self: self.field("not_after"))
    certificate = property(lambda self: self.field("certificate"))

    @property
    def expired(self):
        result = ctypes.c_int()
        _check(_lib.xcrypto_context_expired(self._h(), ctypes.byref(result)))
        return result.value == 1

    def _signing_failed(self, what):
        reason = last_signing_error()
        return XcryptoError("%s: %s" % (what, reason or _last_message() or "no result"))

    def sign(self, document, tag="CFE", mode=1, include_cert=False):
        """Signs every element `tag` of the (Latin-1) document; gives it in UTF-8."""
        d, dl, t, tl = _texts(document, tag)
        out = _text_result(_lib.xcrypto_sign, self._h(), mode, d, dl, t, tl, 1 if include_cert else 0)
        if not out:
            raise self._signing_failed("the document could not be signed")
        return out

    def soap(self, action, body):
        """The signed SOAP envelope of body for the action."""
        a, al = _texts(action)
        b, bl = _texts(_bytes(body, "utf-8"))
        out = _text_result(_lib.xcrypto_sign_soap, self._h(), b, bl, a, al)
        if not out:
            raise self._signing_failed("no SOAP envelope for %r" % (action,))
        return out

    def call(self, action, body):
        """Signs body for the action, posts it to DGI and gives the answer
        element (b"" when the answer holds none). BridgeError on a transport failure."""
        a, al = _texts(action)
        b, bl = _texts(_bytes(body, "utf-8"))
        return _text_result(_lib.xcrypto_call, self._h(), a, al, b, bl)

    # The queries to DGI's consultation service: texts in and out are Latin-1,
    # b"" the failure result; BridgeError on a transport failure.

    def rut_mail(self, tax_number):
        """The e-mail address of an electronic issuer, or b""."""
        return _text_result(_lib.xcrypto_rut_mail, self._h(), *_texts(tax_number))

    def rut_fecha(self, tax_number):
        """The start date of an electronic issuer (datetime.date), or None."""
        year, month, day = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        _check(_lib.xcrypto_rut_fecha(self._h(), *_texts(tax_number), ctypes.byref(year), ctypes.byref(month),
                                      ctypes.byref(day)))
        return datetime.date(year.value, month.value, day.value) if year.value else None

    def _cfe_query(self, function, type_, serie, number):
        s, sl = _texts(serie)
        return _text_result(function, self._h(), ctypes.c_double(type_), s, sl, ctypes.c_double(number))

    def stat_cfe(self, type_, serie, number):
        """DGI's answer on the state of one CFE, or b""."""
        return self._cfe_query(_lib.xcrypto_stat_cfe, type_, serie, number)

    def envios_cfe(self, type_, serie, number):
        """DGI's answer on the envelopes of one CFE, or b""."""
        return self._cfe_query(_lib.xcrypto_envios_cfe, type_, serie, number)

    def stat_rep(self, date, sequence):
        """DGI's answer on the envelopes of the daily report of date and sequence, or b""."""
        return _text_result(_lib.xcrypto_stat_rep, self._h(), *_texts(date, sequence))

    def resp_rep(self, receiver):
        """DGI's answer to a daily report, by its receiver identifier, or b""."""
        return _text_result(_lib.xcrypto_resp_rep, self._h(), *_texts(receiver))

    def dia_cfe(self, issuer, type_, from_, to):
        """The CFEs of a type received from an issuer between two dates, or b""."""
        i, il, f, fl, t, tl = _texts(issuer, from_, to)
        return _text_result(_lib.xcrypto_dia_cfe, self._h(), i, il, ctypes.c_double(type_), f, fl, t, tl)
