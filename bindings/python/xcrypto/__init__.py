"""xcrypto for Python: the CFE signing and transmission layer over its C API
(xcrypto_c.h), with ctypes and the standard library only.

    import xcrypto
    with xcrypto.Context("empresa.pem", password) as ctx:
        signed = ctx.sign(document)          # bytes or str in (as declared), bytes out (UTF-8)
        answer = ctx.call("sobre", signed)   # DGI's answer element, bytes

Documents (a CFE, an envelope, a SOAP body, DGI's answers) are bytes, in and
out; texts (a digest, a tax number's e-mail address, a path, a message, a
field of the certificate) are str. A str given where a document goes is
encoded as the place asks (Latin-1 for documents and names, UTF-8 for a
reception body), except that Context.sign takes a str as its characters and
reads bytes in the encoding they declare (see Context.sign); any other type
where a text goes raises TypeError. Numbers
are integers (an int, or a float of an integral value); any other raises
TypeError, one out of range or not integral ValueError. Every failure the
library reports raises XcryptoError (or a subclass that names it: ArgumentError,
BridgeError, ContextError, InvalidObjectError, NoContextError, ExpiredError,
NotFoundError, AnswerError) with the library's message and its status; a
result is never a failure in disguise (no empty signed text, no b"" answer).

Messages for the user (the library's message box and message line) go where
the process has them go (by default a line on standard error) until
set_message_sink hands them to a Python function; importing the module
changes nothing there.

A web-service bridge written in Python (register_bridge) answers the
library's posts in a test, or routes them through a transport of the
program's own.

Threads: any number of threads may use the module and one Context at once.
Context.close waits for the calls of other threads that use the context; a
Context cannot be copied or pickled.

The shared library is the one XCRYPTO_LIBRARY names, else the one installed
beside the module (where `cmake --install` put it), else libxcrypto.so.MAJOR
wherever the dynamic loader finds it, else the build tree's
(build/libxcrypto.so beside the sources).

The durable outbox (Outbox: a store of signed CFEs that sends them to DGI,
asks their state, retries and sends the daily report) is a library of its
own, libxcrypto-outbox.so.MAJOR, found the same way (XCRYPTO_OUTBOX_LIBRARY
first) when the first Outbox is opened: the module imports without it.
The printed copy (print_pdf) is libxcrypto-print.so.MAJOR, found alike
(XCRYPTO_PRINT_LIBRARY first) on its first call.
"""

from __future__ import annotations

import base64
import contextlib
import ctypes
import datetime
import decimal
import json
import math
import operator
import os
import threading
from typing import Callable, Iterator, List, NamedTuple, NoReturn, Optional, Sequence, Tuple, Union

try:
    from . import _paths  # written by cmake --install: where the library went
except ImportError:  # the sources' module, or a wheel
    _paths = None

__version__ = "0.1.0"

__all__ = [
    "XcryptoError", "ArgumentError", "BridgeError", "ContextError", "InvalidObjectError", "NoContextError",
    "ExpiredError", "NotFoundError", "AnswerError", "Context", "Environment", "Outbox", "version", "abi_version", "library_version",
    "library_compatible", "strerror",
    "select_edition", "edition", "decpki", "set_setting", "set_message_sink", "create", "close", "bye",
    "makecert", "qr", "get_digest", "get_hash", "triple", "last_signing_error", "adenda", "adenda_path",
    "get_cot", "envio_ucfe", "hay_ws", "register_bridge", "unregister_bridge", "reset_bridges",
    "validate", "check_rules", "verify", "read_answer", "Envelope", "Report",
    "mail_send", "mail_read", "mail_mark_read", "print_pdf",
]

# A text argument: str (encoded as its place asks) or bytes-like.
Text = Union[str, bytes, bytearray, memoryview]

# The C API's version this module speaks (it needs at least this minor): xcrypto_c.h's
# XCRYPTO_C_ABI_MAJOR and _MINOR, which the build and the tests compare with these.
_ABI_MAJOR, _ABI_MINOR = 2, 4
_OK = 0
_EDITIONS = {None: -1, "xcrypto": 0, "xcrypto5": 1}
# How Context.sign reads a document (XCRYPTO_TEXT_... of xcrypto_c.h), by the
# names its `encoding` takes; None: as it declares.
_TEXT_LATIN1, _TEXT_UTF8, _TEXT_DECLARED = 0, 1, 2
_DOCUMENT_ENCODINGS = {None: _TEXT_DECLARED, "utf-8": _TEXT_UTF8, "utf8": _TEXT_UTF8, "latin-1": _TEXT_LATIN1,
                       "latin1": _TEXT_LATIN1, "iso-8859-1": _TEXT_LATIN1}
_FIELDS = {"ruc": 0, "not_after": 1, "certificate": 2, "issuer_name": 3, "issuer_serial": 4, "base": 5}


class XcryptoError(Exception):
    """A failure the library reported: its status (a negative XCRYPTO_ERROR_
    code of xcrypto_c.h; 0 for one the module found itself) and its message.
    A failure without a subclass of its own is a call that did not come to
    its result (XCRYPTO_ERROR_FAILED: a signing step, nothing sent, nothing
    written), or an inner failure of the library."""

    def __init__(self, message: str, status: int = 0) -> None:
        super().__init__(message)
        self.status = status


class ArgumentError(XcryptoError):
    """An argument the library refused: a NUL inside a path or name, an unknown
    name, action or field, a number out of range (XCRYPTO_ERROR_ARGUMENT)."""


class BridgeError(XcryptoError):
    """The web-service bridge's transport failure (refused, TLS, time-out, ...):
    the request may have reached the peer (XCRYPTO_ERROR_BRIDGE)."""


class ContextError(XcryptoError):
    """No crypto context could be opened (XCRYPTO_ERROR_CONTEXT)."""


class InvalidObjectError(XcryptoError):
    """A handle the library does not know: freed already, or never one of its
    own (XCRYPTO_ERROR_INVALID_OBJECT)."""


class NoContextError(XcryptoError):
    """The process-wide crypto context is needed and none is open
    (XCRYPTO_ERROR_NO_CONTEXT)."""


class ExpiredError(XcryptoError):
    """The context's certificate has expired: nothing was signed or sent
    (XCRYPTO_ERROR_EXPIRED)."""


class NotFoundError(XcryptoError):
    """The document holds no such element, or no file is at the path
    (XCRYPTO_ERROR_NOT_FOUND)."""


class AnswerError(XcryptoError):
    """The peer answered without the result: a SOAP fault (its faultstring is
    the message), no answer element, no readable value (XCRYPTO_ERROR_ANSWER)."""


# The exception of each status the library gives.
_ERRORS = {-1: ArgumentError, -2: BridgeError, -5: ContextError, -6: InvalidObjectError, -8: NoContextError,
           -9: ExpiredError, -10: NotFoundError, -11: AnswerError}


def _candidates(variable: str, stem: str, installed_name: Optional[str]) -> Iterator[Tuple[str, str]]:
    """Where a library of the layer (file name `stem`.so.N) may be, in order:
    (what the place is, the path or name): the variable `variable`, where it
    was installed (by the name `installed_name` when given), the dynamic
    loader's path, the build tree."""
    here = os.path.dirname(os.path.abspath(__file__))
    soname = stem + ".so." + __version__.split(".")[0]
    if os.environ.get(variable):
        yield variable, os.environ[variable]
    if _paths is not None:
        soname = installed_name or soname
        yield "where it was installed", os.path.normpath(os.path.join(here, _paths.LIBRARY_DIR, soname))
    yield "the dynamic loader's path", soname
    if _paths is None:
        yield "the build tree", os.path.normpath(os.path.join(here, "..", "..", "..", "build", stem + ".so"))


def _load(variable: str, stem: str, installed_name: Optional[str], advice: str = "") -> ctypes.CDLL:
    """The library of the first place _candidates names that loads; ImportError
    naming every place tried (and `advice` after them) when none does."""
    tried = []
    for where, name in _candidates(variable, stem, installed_name):
        try:
            return ctypes.CDLL(name)
        except OSError as e:
            tried.append("%s (%s): %s" % (where, name, e))
    if not os.environ.get(variable):
        tried.insert(0, variable + ": not set")
    raise ImportError("%s not found; tried %s. Set %s to the library's path (%s.so.N)%s."
                      % (stem, "; ".join(tried), variable, stem, advice))


_lib = _load("XCRYPTO_LIBRARY", "libxcrypto", _paths.LIBRARY_NAME if _paths is not None else None)
if _lib.xcrypto_abi_version() // 1000 != _ABI_MAJOR or _lib.xcrypto_abi_version() % 1000 < _ABI_MINOR:
    raise ImportError("libxcrypto speaks C API version %d.%d; this module needs %d.%d or a later %d.x"
                      % (_lib.xcrypto_abi_version() // 1000, _lib.xcrypto_abi_version() % 1000, _ABI_MAJOR,
                         _ABI_MINOR, _ABI_MAJOR))
_lib.xcrypto_library_compatible.argtypes = [ctypes.c_int, ctypes.c_int]
_lib.xcrypto_library_compatible.restype = ctypes.c_int
# The library's version against the module's (the module is its header): the
# same major version and a minor one not older.
_MAJOR, _MINOR = (int(part) for part in __version__.split(".")[:2])
if _lib.xcrypto_library_compatible(_MAJOR, _MINOR) != 1:
    raise ImportError("libxcrypto %s does not serve this module, made for %s (the same major version and a minor "
                      "one not older are needed)" % (_lib.xcrypto_version().decode(), __version__))
_Sink = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)

_lib.xcrypto_last_error.restype = ctypes.c_char_p
_lib.xcrypto_strerror.restype = ctypes.c_char_p
_lib.xcrypto_strerror.argtypes = [ctypes.c_int]
_lib.xcrypto_version.restype = ctypes.c_char_p
_lib.xcrypto_free.argtypes = [ctypes.c_void_p]
_lib.xcrypto_free.restype = None
_lib.xcrypto_context_free.argtypes = [ctypes.c_void_p]
_lib.xcrypto_context_free.restype = None
_lib.xcrypto_set_message_box_sink.argtypes = [_Sink, ctypes.c_void_p]
_lib.xcrypto_set_message_line_sink.argtypes = [_Sink, ctypes.c_void_p]


def _error(status: int, prefix: str = "") -> XcryptoError:
    """The exception of an error status, with the thread's message (or, when
    the library kept none, the status's own text) after `prefix`."""
    message = _lib.xcrypto_last_error().decode("utf-8", "replace") or strerror(status)
    return _ERRORS.get(status, XcryptoError)(prefix + message, status)


def _check(status: int, prefix: str = "") -> None:
    if status != _OK:
        raise _error(status, prefix)


def strerror(status: int) -> str:
    """The library's text for a status code ("unknown status" for a number it does not know)."""
    return _lib.xcrypto_strerror(status).decode("ascii")


def _bytes(text: Text, encoding: str = "latin-1") -> bytes:
    """The bytes of a text argument: str (encoded), bytes, bytearray or memoryview."""
    if isinstance(text, str):
        return text.encode(encoding)
    if isinstance(text, (bytes, bytearray, memoryview)):
        return bytes(text)
    raise TypeError("a text (str or bytes) is needed, not %s" % (type(text).__name__,))


_INT_MAX = 2 ** 31 - 1
_CFE_NUMBER_MAX = 2 ** 53  # what the queries carry exactly


def _integer(value: Union[int, float], what: str, bound: int) -> int:
    """An integer argument within [-bound, bound]: an int, or a float of an integral value."""
    if isinstance(value, bool):
        raise TypeError("%s must be an integer, not bool" % (what,))
    if isinstance(value, float):
        if not math.isfinite(value) or not value.is_integer():
            raise ValueError("%s must be a finite integer, not %r" % (what, value))
        value = int(value)
    else:
        try:
            value = operator.index(value)
        except TypeError:
            raise TypeError("%s must be an integer, not %s" % (what, type(value).__name__)) from None
    if not -bound <= value <= bound:
        raise ValueError("%s is out of range: %d" % (what, value))
    return value


def _texts(*texts: Text) -> List[object]:
    """The (pointer, length) pairs of the C call for each text."""
    out = []
    for text in texts:
        data = _bytes(text)
        out += [data, ctypes.c_size_t(len(data))]
    return out


def _text_result(function: Callable[..., int], *args: object, prefix: str = "") -> bytes:
    """Calls a C function whose last two arguments receive a text; gives it as
    bytes, or raises the exception of its status (its message after `prefix`)."""
    out = ctypes.c_void_p()
    length = ctypes.c_size_t()
    _check(function(*args, ctypes.byref(out), ctypes.byref(length)), prefix)
    try:
        return ctypes.string_at(out, length.value)
    finally:
        _lib.xcrypto_free(out)


# --- Messages for the user -------------------------------------------------------------

_handler: Optional[Callable[[str], object]] = None


@_Sink
def _on_message(_user: Optional[int], text: Optional[int], length: int) -> None:
    data = ctypes.string_at(text, length).decode("latin-1")
    try:
        if _handler is not None:
            _handler(data)
    except Exception:  # a sink must not raise into the library
        pass


def set_message_sink(handler: Optional[Callable[[str], object]]) -> None:
    """Messages for the user (the message box and the message line) go to
    handler(text), text a str (a failure's exception carries the message it
    showed whether or not a handler is set). None gives both back to the library's default, a line on
    standard error. Until it is called the module leaves the process's sinks
    as they are."""
    global _handler
    _handler = handler
    sink = _Sink() if handler is None else _on_message
    _check(_lib.xcrypto_set_message_box_sink(sink, None))
    _check(_lib.xcrypto_set_message_line_sink(sink, None))


# --- The library ---------------------------------------------------------------------

def version() -> str:
    """The library's version, "MAJOR.MINOR.PATCH"."""
    return _lib.xcrypto_version().decode()


def abi_version() -> int:
    """The C API's version: major * 1000 + minor."""
    return _lib.xcrypto_abi_version()


def library_version() -> Tuple[int, int, int]:
    """The loaded library's version as numbers: (major, minor, patch)."""
    return (_lib.xcrypto_library_version_major(), _lib.xcrypto_library_version_minor(),
            _lib.xcrypto_library_version_patch())


def library_compatible(major: int, minor: int) -> bool:
    """Whether the loaded library serves a caller made for version major.minor: the same major version and a minor
    one not older."""
    return _lib.xcrypto_library_compatible(int(major), int(minor)) == 1


def select_edition(name: str) -> None:
    """Chooses the process's edition, "xcrypto" or "xcrypto5"."""
    if name not in ("xcrypto", "xcrypto5"):
        raise XcryptoError("no such edition: %r" % (name,))
    _check(_lib.xcrypto_select_edition(_EDITIONS[name]))


def edition() -> str:
    """The process's edition, "xcrypto" or "xcrypto5"."""
    number = ctypes.c_int()
    _check(_lib.xcrypto_edition(ctypes.byref(number)))
    return next(name for name, value in _EDITIONS.items() if value == number.value)


def decpki() -> None:
    """Binds the toolkit; calling it again does nothing."""
    _check(_lib.xcrypto_decpki())


# The text settings by the names the table of docs/settings.md gives them (their
# environment variables), with the library's own names (platform/settings.h).
_SETTINGS = {
    "XCRYPTO_CFE_NAMESPACE": "cfeNamespace",
    "XCRYPTO_DGI_NAMESPACE": "serviceNamespace",
    "XCRYPTO_INTERMEDIATE_FILE": "intermediateFile",
    "XCRYPTO_DGI_HOST": "dgiHost",
    "XCRYPTO_CERTIFICATION_URL": "certificationUrl",
    "XCRYPTO_PRODUCTION_URL": "productionUrl",
    "XCRYPTO_CONSULTATION_URL": "consultationUrl",
    "XCRYPTO_BRIDGE_URL": "bridgeUrl",
    "XCRYPTO_BCU_HOST": "bcuHost",
    "XCRYPTO_EXCHANGE_RATE_URL": "exchangeRateUrl",
    "XCRYPTO_INBOX_URL": "inboxUrl",
    "XCRYPTO_INBOX_CONSOLIDATED_URL": "inboxConsolidatedUrl",
    "XCRYPTO_INBOX_SOAP_ACTION": "inboxSoapAction",
    "XCRYPTO_INBOX_RUC": "inboxRuc",
    "XCRYPTO_CA_BUNDLE": "caBundle",
    "XCRYPTO_SCHEMA_DIR": "schemaDir",
    "XCRYPTO_DGI_RUT": "dgiRut",
    "XCRYPTO_DGI_CERT": "dgiCertificate",
    "XCRYPTO_CA_FILE": "caFile",
    "XCRYPTO_SIGNATURE_ALGORITHM": "signatureAlgorithm",
    "XCRYPTO_UI_THRESHOLD": "uiThreshold",
    "XCRYPTO_UI_VALUE": "uiValue",
    "XCRYPTO_SMTP_URL": "smtpUrl",
    "XCRYPTO_MAIL_FROM": "mailFrom",
    "XCRYPTO_SMTP_USER": "smtpUser",
    "XCRYPTO_SMTP_PASSWORD_FILE": "smtpPasswordFile",
    "XCRYPTO_SMTP_TLS": "smtpTls",
    "XCRYPTO_CAE_WARN_USED_PERCENT": "caeWarnUsedPercent",
    "XCRYPTO_CAE_WARN_DAYS": "caeWarnDays",
    "XCRYPTO_RULES_TOLERANCE": "rulesTolerance",
}
# The settings that are numbers: the library reads them from the environment only.
_ENVIRONMENT_ONLY = ("XCRYPTO_PIXELS_PER_INCH", "XCRYPTO_CONNECT_TIMEOUT", "XCRYPTO_TIMEOUT",
                     "XCRYPTO_MAX_RESPONSE_BYTES")


def set_setting(name: str, value: Text) -> None:
    """Sets a text setting of the installation by the name the settings
    table of docs/settings.md gives it ("XCRYPTO_CONSULTATION_URL", "XCRYPTO_CA_BUNDLE",
    ...) or by the library's own name ("consultationUrl", "caBundle",
    "signatureAlgorithm", which takes "rsa-sha1", the default, or
    "rsa-sha256"); the
    value is a str (UTF-8 for URLs and paths) or bytes. Raises XcryptoError
    for a name that is no text setting, and for the numeric settings, which
    are read from the environment only."""
    _check(_lib.xcrypto_set_setting(*_texts(_setting_name(name), _bytes(value, "utf-8"))))


def _setting_name(name: Text) -> bytes:
    """The library's name of a text setting given by its documented name or its own;
    XcryptoError for a numeric one."""
    if isinstance(name, str) and name in _ENVIRONMENT_ONLY:
        raise XcryptoError("%s is a number read from the environment only: set it before the first call" % (name,))
    if isinstance(name, str):
        name = _SETTINGS.get(name, name)
    return _bytes(name, "ascii")


def create(cert: Text, password: Text) -> str:
    """Opens the process-wide context from the certificate file and password
    (Latin-1); gives the certificate text (Base64, ASCII). Raises ContextError
    with the library's message when no context could be opened."""
    return _text_result(_lib.xcrypto_create, *_texts(cert, password)).decode("ascii")


def close() -> None:
    """Ends the process-wide context."""
    _check(_lib.xcrypto_close())


def bye() -> None:
    """Releases the process-wide values."""
    _check(_lib.xcrypto_bye())


# What a failed makecert's result says (the toolkit's error codes, negated).
_MAKECERT_FAILURES = {
    -1: "no PKCS#12 file, or it cannot be read",
    -2: "the certificate is not in the expected format",
    -3: "a wrong password, or a damaged PKCS#12 file",
    -8: "the certificate files cannot be written",
    -9: "the PKCS#12 file holds no certificate",
}


def makecert(name: Text, password: Text) -> None:
    """Writes NAME.cer and NAME.pem from the PKCS#12 file NAME(.pfx). Raises
    XcryptoError with the failing step when it cannot."""
    result = ctypes.c_int()
    status = _lib.xcrypto_makecert(*_texts(name, password), ctypes.byref(result))
    if status != _OK and result.value != 0:  # a step failed: named by its result
        reason = _MAKECERT_FAILURES.get(result.value, "the step that failed gave %d" % (result.value,))
        raise _ERRORS.get(status, XcryptoError)("makecert %s: %s" % (_bytes(name).decode("latin-1"), reason),
                                                status)
    _check(status)


def qr(text: Text, path: Text) -> None:
    """Writes the QR image (BMP) of text to path. Raises ArgumentError when no
    QR symbol holds the text (empty, or too long), XcryptoError when the
    image could not be written."""
    result = ctypes.c_int()
    _check(_lib.xcrypto_qr_bitmap(*_texts(text, path), ctypes.byref(result)))


def get_digest(document: Text) -> str:
    """The first DigestValue of a document (Base64; "" for an empty element).
    Raises NotFoundError when the document holds none."""
    return _text_result(_lib.xcrypto_get_digest, *_texts(document)).decode("latin-1")


def get_hash(document: Text, type_: int, series: Text, number: int) -> str:
    """The DigestValue (Base64; "" for an empty element) of the CFE of that
    type, series and number. Raises NotFoundError when no CFE holds them or
    the CFE holds no DigestValue."""
    d, dl, s, sl = _texts(document, series)
    type_ = _integer(type_, "type_", _INT_MAX)
    number = _integer(number, "number", 2 ** 63 - 1)
    return _text_result(_lib.xcrypto_get_hash, d, dl, ctypes.c_int(type_), s, sl,
                        ctypes.c_longlong(number)).decode("latin-1")


def triple(document: Text) -> bytes:
    """The document with its first Compl_Fiscal_Data element encrypted for DGI's
    test certificate (dgiprueba.pem in the working directory); the document
    unchanged when it holds no such element. Raises XcryptoError when it holds
    one and nothing was encrypted (the certificate is missing or unreadable, or
    a step failed)."""
    return _text_result(_lib.xcrypto_triple, *_texts(document))


def last_signing_error() -> str:
    """Why the thread's last signing call gave no text (English), or "" after a success."""
    return _text_result(_lib.xcrypto_last_signing_error).decode("utf-8", "replace")


def adenda(path: Text, observations: Text = b"", notes: Text = b"") -> bool:
    """Writes the inter-company envelope of the signed CFE at path; gives True.
    Raises NotFoundError when no file is at path, XcryptoError when it cannot
    be read or the envelope cannot be written."""
    written = ctypes.c_int()
    _check(_lib.xcrypto_adenda(*_texts(path, observations, notes), ctypes.byref(written)))
    return written.value == 1


def adenda_path(path: Text) -> str:
    """Where adenda writes the envelope of path."""
    return _text_result(_lib.xcrypto_adenda_path, *_texts(path)).decode("latin-1")


def get_cot(date: Text, tax_number: Text = b"") -> float:
    """BCU's exchange rate on date. Raises AnswerError when the answer holds no
    rate, XcryptoError when nothing was sent, BridgeError on a transport failure."""
    rate = ctypes.c_double()
    _check(_lib.xcrypto_get_cot(*_texts(date, tax_number), ctypes.byref(rate)))
    return rate.value


def envio_ucfe(envelope: Text) -> float:
    """Posts an envelope to the provider's inbox; gives its response code.
    Raises AnswerError when the answer holds no readable code, XcryptoError
    when nothing was sent, BridgeError on a transport failure."""
    result = ctypes.c_double()
    _check(_lib.xcrypto_envio_ucfe(*_texts(envelope), ctypes.byref(result)))
    return result.value


def hay_ws() -> bool:
    """True when the edition's web-service bridge can be created."""
    result = ctypes.c_int()
    _check(_lib.xcrypto_hay_ws(ctypes.byref(result)))
    return result.value == 1


# --- DGI's formats ------------------------------------------------------------------------
#
# What the tool's validate, verify, envelope and report commands do, and its
# reading of DGI's answers. A document is bytes in the encoding its XML
# declaration names (a str is encoded in UTF-8, the encoding of a document
# that names none); a path is a str, bytes or os.PathLike (None or "": none).
# The verdicts (a document that is not valid, a CFE whose signature fails,
# an answer that is not DGI's) are results, dicts of the C API's JSON; only a
# call that cannot come to one raises.

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_Out = [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
_lib.xcrypto_validate.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t, *_Out]
_lib.xcrypto_check_rules.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_longlong, *_Out]
_lib.xcrypto_verify.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t, *_Out]
_lib.xcrypto_read_answer.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t, *_Out]
_lib.xcrypto_envelope.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                                  ctypes.c_size_t, ctypes.c_longlong, ctypes.c_char_p, ctypes.c_size_t,
                                  ctypes.POINTER(ctypes.c_ulonglong), *_Out]
_lib.xcrypto_report.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                                ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_char_p,
                                ctypes.c_size_t, ctypes.c_uint, ctypes.c_char_p, ctypes.c_size_t,
                                ctypes.POINTER(ctypes.c_size_t), *_Out]
_MAX_IDEMISOR = 9999999999


def _path(path: Optional[Path]) -> bytes:
    """The bytes of a path argument, as the file system takes them; b"" for None."""
    if path is None:
        return b""
    try:
        name = os.fspath(path)
    except TypeError:
        raise TypeError("a path (str, bytes or os.PathLike) is needed, not %s" % (type(path).__name__,)) from None
    return os.fsencode(name)


def _document(document: Text) -> bytes:
    """The bytes of a document read as XML: bytes as they are, a str in UTF-8."""
    return _bytes(document, "utf-8")


def _json_result(function: Callable[..., int], *args: object) -> dict:
    """Calls a C function whose result is a JSON object; gives it as a dict."""
    return json.loads(_text_result(function, *args).decode("utf-8"))


def validate(document: Text, schema_dir: Optional[Path] = None) -> dict:
    """Checks the document against the schema of DGI's package its root element
    chooses, from the folder schema_dir (None: the schemaDir setting,
    XCRYPTO_SCHEMA_DIR). Gives {"valid": bool, "schema": the schema file,
    "errors": [{"line", "path", "message"}] (the first 100), "error_count"}.
    Raises ArgumentError when no folder is given or set, XcryptoError when
    its schema cannot be loaded."""
    d, folder = _document(document), _path(schema_dir)
    return _json_result(_lib.xcrypto_validate, d, len(d), folder, len(folder))


def check_rules(document: Text, now: Optional[int] = None) -> dict:
    """Checks DGI's content rules on a CFE or an envelope of CFEs, as the
    tool's validate does after the schema (docs/rules.md). now is DGI's clock
    in seconds since 1970 (None or 0: this machine's; a negative number: the
    FchEmis window is not checked). Gives {"ok": no error found, "cfes",
    "errors", "findings": [{"cfe", "field", "name", "found", "expected",
    "code", "severity" ("error", "warning", "unchecked"), "text"}]}. Raises
    NotFoundError when the document is not XML or holds no CFE, ArgumentError
    when a setting of the rules is not a decimal."""
    d = _document(document)
    if now is not None and not isinstance(now, int):
        raise TypeError("now is a number of seconds (int), not %s" % (type(now).__name__,))
    return _json_result(_lib.xcrypto_check_rules, d, len(d), 0 if now is None else now)


def verify(document: Text, ca_file: Optional[Path] = None) -> dict:
    """The verdict on the signature of every CFE of the document (a CFE, an
    envelope, ...), in order: the signature, the signer is the issuer, the
    signing time, and with ca_file (PEM CAs, CRLs too) the certificate's chain
    and revocation. Gives {"ok": every CFE passed, "cfes": [{"tipo", "serie",
    "nro", "ruc_emisor", "fch_emis", "tmst_firma", "signer_ruc",
    "signer_subject", "ok", "fault" ("none", "form", "signature",
    "certificate", "issuer", "time"), "reason"}]}. Raises NotFoundError when
    the document holds no CFE or is not XML, or no file is at ca_file."""
    d, ca = _document(document), _path(ca_file)
    return _json_result(_lib.xcrypto_verify, d, len(d), ca, len(ca))


_lib.xcrypto_compose.argtypes = [ctypes.c_char_p, ctypes.c_size_t, *_Out]


def compose(invoice: Union[dict, Text]) -> bytes:
    """Composes the CFE of an invoice: a dict that mirrors the CFE with DGI's
    element names as keys (lists for repeated elements; amounts as str, int
    or decimal.Decimal: a float is written as its shortest text, "12.35",
    which is then read exactly), or its JSON, or a CFE's XML whose computed
    elements are left out. The lines are numbered, every total computed and
    those given checked, DGI's rules of the CFE type applied, with the
    invoice's own number and CAEData. Gives the unsigned CFE in Latin-1
    (bytes), as Context.sign takes it. Raises XcryptoError naming each error
    ("A-C60 TipoDocRecep: required for an e-Factura (111)"), one a line,
    when the invoice is refused."""
    text = _invoice_text(invoice)
    return _text_result(_lib.xcrypto_compose, text, len(text))


def _invoice_text(invoice: Union[dict, Text]) -> bytes:
    """An invoice as the library reads it: a dict written as JSON (decimal.Decimal amounts exactly), or its text."""
    if isinstance(invoice, dict):
        def exact(value: object) -> object:
            if isinstance(value, decimal.Decimal) and value.is_finite():
                return format(value, "f")
            raise TypeError("%r is no amount nor text of an invoice" % (value,))
        return json.dumps(invoice, default=exact, ensure_ascii=False, allow_nan=False).encode("utf-8")
    return _bytes(invoice, "utf-8")


def read_answer(text: Text, dgi_certificate: Optional[Path] = None) -> dict:
    """Reads the first of DGI's answers in text (an ACKSobre, ACKCFE,
    ACKRepDiario or a service's exceptions; the answer, the xmlData element
    Context.call gives, or a whole SOAP response; UTF-8) and checks an
    acknowledgement's signature with DGI's certificate (None: the
    dgiCertificate setting, XCRYPTO_DGI_CERT). Gives {"kind" ("ack_sobre",
    "ack_cfe", "ack_rep_diario", "service_exception"), "accepted",
    "summary", "signature": {"state", "reason", "configured", "trusted"},
    and the answer's values (xcrypto_c.h names them)}. An answer whose
    signature fails is a result ("trusted": False). Raises NotFoundError when
    the text is not XML or holds none of DGI's answers."""
    t, certificate = _document(text), _path(dgi_certificate)
    return _json_result(_lib.xcrypto_read_answer, t, len(t), certificate, len(certificate))


# --- E-mail between companies -----------------------------------------------------------
# The SMTP server, the sender and the login are settings (smtpUrl, mailFrom,
# smtpUser, smtpPasswordFile, smtpTls); the password is only read from its file.

_lib.xcrypto_mail_send.argtypes = [ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t), ctypes.c_size_t,
                                   ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
                                   ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_long)]
_lib.xcrypto_mail_read.argtypes = [ctypes.c_char_p, ctypes.c_size_t, *_Out]
_lib.xcrypto_mail_mark_read.argtypes = [ctypes.c_char_p, ctypes.c_size_t]


def mail_send(to: Union[str, List[str]], name: str, content: Text, subject: str = "") -> int:
    """Sends content (bytes, or a str in UTF-8) attached as application/xml
    under name, in a message of that subject ("": the name), to the address
    or addresses to, over the SMTP server of the settings. Gives the server's
    reply code (250). Raises ArgumentError for no address, XcryptoError when
    the message was not sent (its message gives the server's code and reply)."""
    addresses = [to] if isinstance(to, str) else list(to)
    encoded = [_bytes(a, "ascii") for a in addresses]
    pointers = (ctypes.c_char_p * max(1, len(encoded)))(*encoded)
    lengths = (ctypes.c_size_t * max(1, len(encoded)))(*[len(a) for a in encoded])
    code = ctypes.c_long()
    data = _document(content)
    _check(_lib.xcrypto_mail_send(pointers, lengths, len(encoded), *_texts(_bytes(subject, "utf-8"), _bytes(name, "ascii")),
                                  data, len(data), ctypes.byref(code)))
    return code.value


def mail_read(maildir: Path) -> list:
    """The messages of the Maildir not read yet, oldest first, none marked
    read: [{"path", "from", "to", "subject", "date", "message_id", "error",
    "attachments": [{"name", "content_type", "content"}]}], each content the
    XML file's bytes. Raises XcryptoError when the Maildir cannot be read."""
    folder = _path(maildir)
    messages = json.loads(_text_result(_lib.xcrypto_mail_read, folder, len(folder)).decode("utf-8"))
    for message in messages:
        for attachment in message["attachments"]:
            attachment["content"] = base64.b64decode(attachment.pop("content_base64"))
    return messages


def mail_mark_read(path: Path) -> None:
    """Marks the message at path (a "path" of mail_read) read, so that no
    later mail_read gives it. Raises XcryptoError when it is gone (another
    reader took it)."""
    p = _path(path)
    _check(_lib.xcrypto_mail_mark_read(p, len(p)))


class Envelope(NamedTuple):
    """An envelope for DGI (Context.envelope): its bytes and its number."""
    text: bytes
    idemisor: int


class Report(NamedTuple):
    """A signed daily report (Context.report): its bytes (UTF-8) and how many
    CFEs of other days were left out."""
    text: bytes
    left_out: int


def _documents(documents: Union[Text, Sequence[Text]]) -> Tuple[object, object, int, List[bytes]]:
    """The C arrays of a document or a sequence of them: (pointers, lengths,
    count, the bytes, which must stay alive during the call)."""
    if isinstance(documents, (str, bytes, bytearray, memoryview)):
        documents = [documents]
    datas = [_document(d) for d in documents]
    pointers = (ctypes.c_char_p * len(datas))(*datas)
    lengths = (ctypes.c_size_t * len(datas))(*(len(d) for d in datas))
    return pointers, lengths, len(datas), datas


# --- Bridges of the program's own -------------------------------------------------------

_Post = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p,
                         ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                         ctypes.c_void_p)


class _Bridge(ctypes.Structure):
    _fields_ = [("version", ctypes.c_int), ("post", _Post), ("user", ctypes.c_void_p)]


_BRIDGE_VERSION = 1
_lib.xcrypto_register_bridge.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_Bridge)]
_lib.xcrypto_answer_set.argtypes = [ctypes.c_void_p, ctypes.c_long, ctypes.c_char_p, ctypes.c_size_t,
                                    ctypes.c_char_p, ctypes.c_size_t]
_lib.xcrypto_answer_fail.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t]
# Every post function handed to the library stays alive with the module: a
# post of another thread may still run one that was replaced or unregistered.
_posts: List[object] = []

# What a bridge's post gives: the body, or (HTTP status, Content-Type, body).
BridgeAnswer = Union[bytes, Tuple[int, str, bytes]]


def register_bridge(post: Callable[[str, str, str, bytes], BridgeAnswer], prog_id: Optional[str] = None) -> None:
    """Makes post(url, soap_action, tax_number, envelope) the web-service
    bridge of prog_id ("wirra.dgiws", "pelko.dgiws5"), or of both editions'
    when None: every post of the library (DGI's services, BCU, the inbox)
    then goes to it, on the thread of the call. url and soap_action are str,
    tax_number the context's (may be ""), envelope the bytes to send (UTF-8).
    It gives the answer's body as bytes (HTTP 200, XML in UTF-8), or a tuple
    (HTTP status, Content-Type, body); an exception it raises is a transport
    failure: the call raises BridgeError with its text."""
    def bridge_post(_user, url, url_len, action, action_len, tax, tax_len, envelope, envelope_len, answer):
        try:
            got = post(ctypes.string_at(url, url_len).decode("utf-8", "replace"),
                       ctypes.string_at(action, action_len).decode("ascii", "replace"),
                       ctypes.string_at(tax, tax_len).decode("latin-1"), ctypes.string_at(envelope, envelope_len))
            status, content_type, body = (200, "text/xml; charset=utf-8", got) if isinstance(got, bytes) else got
            content = _bytes(content_type, "ascii")
            data = _bytes(body, "utf-8")
            return _lib.xcrypto_answer_set(answer, status, content, len(content), data, len(data))
        except Exception as e:  # a transport failure: nothing may raise into the library
            message = (str(e) or type(e).__name__).encode("utf-8", "replace")
            _lib.xcrypto_answer_fail(answer, 1, message, len(message))
            return -2

    callback = _Post(bridge_post)
    _posts.append(callback)
    name = None if prog_id is None else _bytes(prog_id, "ascii")
    _check(_lib.xcrypto_register_bridge(name, len(name or b""), ctypes.byref(_Bridge(_BRIDGE_VERSION, callback, None))))


def unregister_bridge(prog_id: Optional[str] = None) -> bool:
    """Removes the bridge of prog_id (of both editions' when None); a call then
    finds no bridge and raises XcryptoError. Gives True when one was registered."""
    name = None if prog_id is None else _bytes(prog_id, "ascii")
    was = ctypes.c_int()
    _check(_lib.xcrypto_unregister_bridge(name, len(name or b""), ctypes.byref(was)))
    return was.value == 1


def reset_bridges() -> None:
    """Registers the library's own libcurl bridge under both editions' ProgIDs again."""
    _check(_lib.xcrypto_reset_bridges())


# --- Crypto contexts -----------------------------------------------------------------

class _Owner:
    """A handle of the library's owned by one Python object: calls take it
    through _use(); _close() releases it once no call of another thread
    uses it, and from within one of its own calls when that call ends; a
    call after it raises XcryptoError. The object cannot be copied or
    pickled."""

    _handle: Optional[ctypes.c_void_p] = None
    _free: Callable[[ctypes.c_void_p], None]
    _closed_message = "the handle is closed"
    _copy_message = "it cannot be copied"
    _pickle_message = "it cannot be pickled"

    def _adopt(self, handle: ctypes.c_void_p) -> None:
        self._state = threading.Condition()
        self._calls = 0       # calls in flight
        self._callers: dict = {}  # thread ident -> calls in flight on that thread
        self._closing = False
        self._handle = handle

    def _close(self) -> None:
        state = getattr(self, "_state", None)
        if state is None:
            return
        with state:
            self._closing = True
            if self._callers.get(threading.get_ident()):
                return  # inside a call of this object: that call releases it when it ends
            state.wait_for(lambda: self._calls == 0)
            self._release()

    def _release(self) -> None:
        # Under self._state, with no call in flight.
        if self._handle is not None:
            type(self)._free(self._handle)
            self._handle = None

    @property
    def closed(self) -> bool:
        """True once close() was called (the handle is released, or is when the call in flight ends)."""
        state = getattr(self, "_state", None)
        if state is None:
            return True
        with state:
            return self._handle is None or self._closing

    @contextlib.contextmanager
    def _use(self) -> Iterator[ctypes.c_void_p]:
        """The handle for one call; close() waits until the call has ended."""
        me = threading.get_ident()
        state = getattr(self, "_state", None)
        if state is None:
            raise XcryptoError(self._closed_message)
        with state:
            if self._handle is None or self._closing:
                raise XcryptoError(self._closed_message)
            self._calls += 1
            self._callers[me] = self._callers.get(me, 0) + 1
            handle = self._handle
        try:
            yield handle
        finally:
            with state:
                self._calls -= 1
                if self._callers[me] == 1:
                    del self._callers[me]
                else:
                    self._callers[me] -= 1
                if self._calls == 0:
                    if self._closing:
                        self._release()
                    state.notify_all()

    def __exit__(self, *_: object) -> None:
        self._close()

    def __del__(self) -> None:
        try:
            self._close()
        except Exception:  # at interpreter exit the module's globals may be gone
            pass

    def __copy__(self) -> NoReturn:
        raise TypeError(self._copy_message)

    def __deepcopy__(self, _memo: object) -> NoReturn:
        raise TypeError(self._copy_message)

    def __reduce__(self) -> NoReturn:
        raise TypeError(self._pickle_message)

    def __reduce_ex__(self, _protocol: object) -> NoReturn:
        return self.__reduce__()


_lib.xcrypto_env_default.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
_lib.xcrypto_env_with_setting.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                          ctypes.c_size_t, ctypes.POINTER(ctypes.c_void_p)]
_lib.xcrypto_env_make_default.argtypes = [ctypes.c_void_p]
_lib.xcrypto_env_free.argtypes = [ctypes.c_void_p]
_lib.xcrypto_env_free.restype = None
_lib.xcrypto_open_with_env.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                       ctypes.c_size_t, ctypes.c_int, ctypes.POINTER(ctypes.c_void_p)]


class Environment(_Owner):
    """An environment of the library: its settings, message sinks, clock,
    edition, number format, password rule and web-service bridges, as one
    value that never changes. Environment() is the process's default one as
    it is now; later changes of the default (set_setting, select_edition,
    the bridges) do not reach it. with_setting gives a new one with one text
    setting changed; make_default installs one as the process's default;
    Context(..., environment=env) opens a context that keeps it, whatever
    the default becomes.

    Threads may use one Environment at once. close() (also through `with`
    and when the object is collected) releases the handle once the calls of
    other threads have ended; a call after it raises XcryptoError. Contexts
    opened with it keep the environment. An Environment cannot be copied or
    pickled: each owns its handle."""

    _free = _lib.xcrypto_env_free
    _closed_message = "the environment is closed"
    _copy_message = "an Environment cannot be copied: share it, it never changes"
    _pickle_message = "an Environment cannot be pickled: make one where it is needed"

    def __init__(self) -> None:
        handle = ctypes.c_void_p()
        _check(_lib.xcrypto_env_default(ctypes.byref(handle)))
        self._adopt(handle)

    def with_setting(self, name: str, value: Text) -> "Environment":
        """A new environment equal to this one but for one text setting, named
        as set_setting takes it (the documented name, "XCRYPTO_CA_BUNDLE", or the
        library's own, "caBundle"); value a str (UTF-8) or bytes. This one
        stays as it was. Raises ArgumentError for a name that is no text
        setting or a value it does not take, XcryptoError for a numeric
        setting or once this one is closed."""
        texts = _texts(_setting_name(name), _bytes(value, "utf-8"))
        handle = ctypes.c_void_p()
        with self._use() as env:
            _check(_lib.xcrypto_env_with_setting(env, *texts, ctypes.byref(handle)))
        made = Environment.__new__(Environment)
        made._adopt(handle)
        return made

    def make_default(self) -> None:
        """Makes this environment the process's default one, whole: the
        process-wide calls (create, the module's functions, a Context opened
        without an environment) take it from now on. Raises XcryptoError once
        this one is closed."""
        with self._use() as env:
            _check(_lib.xcrypto_env_make_default(env))

    def close(self) -> None:
        """Releases the handle once no other thread's call uses it; it cannot be
        used afterwards. Contexts opened with it keep the environment, and the
        default stays what it is."""
        self._close()

    def __enter__(self) -> "Environment":
        return self


class Context(_Owner):
    """A crypto context of one company, opened from its certificate file (with
    its PKCS#12 key file beside it) and password, by an edition ("xcrypto",
    "xcrypto5", or None for the process's). Raises XcryptoError with the
    library's message when it cannot be opened.

    Opened with an environment (an Environment), the context keeps it: it
    applies its password rule and signs and calls DGI with its settings and
    bridges whatever the default environment becomes, and edition None
    means the environment's edition. Without one it follows the process's
    default at each call. An environment closed already raises XcryptoError.

    Threads may call one Context at once. close() (also through `with` and
    when the object is collected) waits for the calls in flight on other
    threads, and a call after it raises XcryptoError; closing from within one
    of the context's own calls (a message sink) releases it when that call
    ends. A Context cannot be copied or pickled: each owns its handle."""

    _handle = None  # none until opened: a failed __init__ leaves nothing to release
    _free = _lib.xcrypto_context_free
    _closed_message = "the context is closed"
    _copy_message = "a Context cannot be copied: open another one"
    _pickle_message = "a Context cannot be pickled: open another one where it is needed"

    def __init__(self, cert: Text, password: Text, edition: Optional[str] = None,
                 environment: Optional["Environment"] = None) -> None:
        if edition not in _EDITIONS:
            raise XcryptoError("no such edition: %r" % (edition,))
        if environment is not None and not isinstance(environment, Environment):
            raise TypeError("environment must be an Environment, not %s" % (type(environment).__name__,))
        texts = _texts(cert, password)
        handle = ctypes.c_void_p()
        if environment is None:
            _check(_lib.xcrypto_open(*texts, _EDITIONS[edition], ctypes.byref(handle)))
        else:
            with environment._use() as env:
                _check(_lib.xcrypto_open_with_env(env, *texts, _EDITIONS[edition], ctypes.byref(handle)))
        self._adopt(handle)

    def close(self) -> None:
        """Releases the context once no other thread's call uses it; it cannot be used afterwards."""
        self._close()

    def __enter__(self) -> "Context":
        return self

    def field(self, name: str) -> str:
        """One field: "ruc", "not_after", "certificate", "issuer_name", "issuer_serial", "base"."""
        if name not in _FIELDS:
            raise XcryptoError("no such field: %r" % (name,))
        with self._use() as h:
            return _text_result(_lib.xcrypto_context_field, h, _FIELDS[name]).decode("latin-1")

    @property
    def ruc(self) -> str:
        """The company's tax number as the certificate holds it: "RUC" and 12 digits."""
        return self.field("ruc")

    @property
    def not_after(self) -> str:
        """The end of the certificate's validity, an ISO timestamp."""
        return self.field("not_after")

    @property
    def certificate(self) -> str:
        """The certificate, Base64 of its DER form."""
        return self.field("certificate")

    @property
    def expired(self) -> bool:
        """True once the certificate's validity has ended."""
        result = ctypes.c_int()
        with self._use() as h:
            _check(_lib.xcrypto_context_expired(h, ctypes.byref(result)))
        return result.value == 1

    def sign(self, document: Text, tag: Text = "CFE", mode: int = 1, include_cert: bool = False,
             encoding: Optional[str] = None) -> bytes:
        """Signs every element `tag` of the document; gives it in UTF-8.

        A str is its characters: it goes to the library in UTF-8, whatever its
        XML declaration names. Bytes are read in the encoding their byte-order
        mark or XML declaration names (UTF-8, ISO-8859-1, windows-1252,
        US-ASCII); without either as UTF-8, or as ISO-8859-1 when they are not
        valid UTF-8; `encoding` "utf-8" reads them as UTF-8 whatever they
        declare, "latin-1" as the layer's own Latin-1 text, byte for byte (how
        this module read every document before). Either way the text is
        converted once. Mode 2 signs the bytes (a str's in UTF-8) as they are.
        Raises XcryptoError saying why when it cannot be signed (bytes that do
        not follow their encoding, or a character outside Latin-1, which the
        layer's text cannot carry, named by its byte offset), ExpiredError once
        the certificate has expired, ValueError for another `encoding` or one
        given with a str."""
        if isinstance(document, str):
            if encoding is not None:
                raise ValueError("a str is its characters: encoding is for bytes")
            data, code = document.encode("utf-8", "surrogatepass"), _TEXT_UTF8
        else:
            code = _DOCUMENT_ENCODINGS.get(None if encoding is None else encoding.lower())
            if code is None:
                raise ValueError("encoding is None, \"utf-8\" or \"latin-1\", not %r" % (encoding,))
            data = _bytes(document)
        d, dl, t, tl = _texts(data, tag)
        mode = _integer(mode, "mode", _INT_MAX)
        with self._use() as h:
            return _text_result(_lib.xcrypto_sign_encoded, h, mode, d, dl, code, t, tl, 1 if include_cert else 0,
                                prefix="the document could not be signed: ")

    def soap(self, action: Text, body: Text) -> bytes:
        """The signed SOAP envelope of body for the action. Raises ArgumentError
        for an unknown action, XcryptoError saying why when it cannot be signed."""
        a, al = _texts(action)
        b, bl = _texts(_bytes(body, "utf-8"))
        with self._use() as h:
            return _text_result(_lib.xcrypto_sign_soap, h, b, bl, a, al, prefix="no SOAP envelope for %r: " % (action,))

    def call(self, action: Text, body: Text) -> bytes:
        """Signs body for the action, posts it to DGI and gives the answer
        element. Raises AnswerError when the answer holds none (a SOAP fault:
        its faultstring), XcryptoError when nothing was sent (and why),
        ExpiredError, BridgeError on a transport failure."""
        a, al = _texts(action)
        b, bl = _texts(_bytes(body, "utf-8"))
        with self._use() as h:
            return _text_result(_lib.xcrypto_call, h, a, al, b, bl)

    # The queries to DGI's consultation service: the texts sent are Latin-1;
    # DGI's answer elements come back as bytes. Each raises as call() does;
    # rut_mail and rut_fecha raise ArgumentError for a tax number that does
    # not begin with a digit (nothing is sent). A CFE's type and number are
    # integers (the number within +-2**53).

    def rut_mail(self, tax_number: Text) -> str:
        """The e-mail address of an electronic issuer; AnswerError when DGI's answer holds none."""
        texts = _texts(tax_number)
        with self._use() as h:
            return _text_result(_lib.xcrypto_rut_mail, h, *texts).decode("latin-1")

    def rut_fecha(self, tax_number: Text) -> datetime.date:
        """The start date of an electronic issuer; AnswerError when DGI's answer holds none."""
        texts = _texts(tax_number)
        year, month, day = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        with self._use() as h:
            _check(_lib.xcrypto_rut_fecha(h, *texts, ctypes.byref(year), ctypes.byref(month), ctypes.byref(day)))
        return datetime.date(year.value, month.value, day.value)

    def _cfe_query(self, function: Callable[..., int], type_: int, serie: Text, number: int) -> bytes:
        s, sl = _texts(serie)
        type_ = _integer(type_, "type_", _INT_MAX)
        number = _integer(number, "number", _CFE_NUMBER_MAX)
        with self._use() as h:
            return _text_result(function, h, ctypes.c_int(type_), s, sl, ctypes.c_longlong(number))

    def stat_cfe(self, type_: int, serie: Text, number: int) -> bytes:
        """DGI's answer on the state of one CFE."""
        return self._cfe_query(_lib.xcrypto_stat_cfe, type_, serie, number)

    def envios_cfe(self, type_: int, serie: Text, number: int) -> bytes:
        """DGI's answer on the envelopes of one CFE."""
        return self._cfe_query(_lib.xcrypto_envios_cfe, type_, serie, number)

    def stat_rep(self, date: Text, sequence: Text) -> bytes:
        """DGI's answer on the envelopes of the daily report of date and sequence."""
        texts = _texts(date, sequence)
        with self._use() as h:
            return _text_result(_lib.xcrypto_stat_rep, h, *texts)

    def resp_rep(self, receiver: Text) -> bytes:
        """DGI's answer to a daily report, by its receiver identifier."""
        texts = _texts(receiver)
        with self._use() as h:
            return _text_result(_lib.xcrypto_resp_rep, h, *texts)

    def dia_cfe(self, issuer: Text, type_: int, from_: Text, to: Text) -> bytes:
        """The CFEs of a type received from an issuer between two dates."""
        i, il, f, fl, t, tl = _texts(issuer, from_, to)
        type_ = _integer(type_, "type_", _INT_MAX)
        with self._use() as h:
            return _text_result(_lib.xcrypto_dia_cfe, h, i, il, ctypes.c_int(type_), f, fl, t, tl)

    # DGI's formats: the envelope and the daily report of the context's
    # issuer, from signed CFEs (a document of them, or a sequence of such
    # documents, in one encoding), each checked as DGI will check it.

    def envelope(self, documents: Union[Text, Sequence[Text]], idemisor: Optional[int] = None,
                 schema_dir: Optional[Path] = None) -> Envelope:
        """The envelope for DGI (EnvioCFE) of the signed CFEs of the documents
        (at most 250 CFEs), numbered idemisor (0 to 9999999999) or, when None,
        by the counter file _dgiidemisor.txt of the working directory. Each CFE
        must verify with the context's certificate, be of its RUC, not be given
        twice and, with schema_dir (None: the schemaDir setting), be valid
        against CFEDGI.xsd. Raises XcryptoError naming each CFE refused (nothing
        is numbered then), ArgumentError for more than 250 CFEs or no
        document, ValueError for an idemisor out of range."""
        number = -1
        if idemisor is not None:
            number = _integer(idemisor, "idemisor", _MAX_IDEMISOR)
            if number < 0:
                raise ValueError("idemisor is out of range: %d" % (number,))
        pointers, lengths, count, _keep = _documents(documents)
        folder = _path(schema_dir)
        given = ctypes.c_ulonglong()
        with self._use() as h:
            text = _text_result(_lib.xcrypto_envelope, h, pointers, lengths, count, number, folder, len(folder),
                                ctypes.byref(given))
        return Envelope(text, given.value)

    def report(self, documents: Union[Text, Sequence[Text]], date: Union[str, datetime.date], sequence: int = 1,
               ui_value: Optional[Union[str, int, "decimal.Decimal"]] = None, ui_threshold: Optional[int] = None,
               schema_dir: Optional[Path] = None) -> Report:
        """The signed daily report of the context's issuer for date
        ("YYYY-MM-DD" or a datetime.date) from the signed CFEs of the documents
        (an empty sequence: a day without CFEs): those signed on that day,
        summed per type; sequence is its SecEnvio (0 to 99), ui_value the
        value of one UI in pesos on that day ("6.1234"; needed when an
        e-Ticket is reported), ui_threshold that threshold in UI (None: 5000);
        validated against DGI's schema with schema_dir (None: the schemaDir
        setting). Raises ArgumentError for a date, sequence or UI value the
        report does not take, ExpiredError, XcryptoError with each reason when
        a CFE is refused or the report cannot be made, signed or validated."""
        day = _bytes(date.isoformat() if isinstance(date, datetime.date) else date, "ascii")
        sequence = _integer(sequence, "sequence", _INT_MAX)
        ui = b"" if ui_value is None else _bytes(ui_value if isinstance(ui_value, (str, bytes)) else str(ui_value),
                                                 "ascii")
        threshold = 0
        if ui_threshold is not None:
            threshold = _integer(ui_threshold, "ui_threshold", 2 ** 32 - 1)
            if threshold <= 0:
                raise ValueError("ui_threshold is out of range: %d" % (threshold,))
        pointers, lengths, count, _keep = _documents(documents)
        folder = _path(schema_dir)
        left_out = ctypes.c_size_t()
        with self._use() as h:
            text = _text_result(_lib.xcrypto_report, h, pointers, lengths, count, day, len(day), sequence, ui, len(ui),
                                threshold, folder, len(folder), ctypes.byref(left_out))
        return Report(text, left_out.value)


# --- The printed copy ------------------------------------------------------------------

_print: Optional[ctypes.CDLL] = None
_print_lock = threading.Lock()
_PRINT_FORMATS = ("a4", "roll80")


def _print_library() -> ctypes.CDLL:
    """libxcrypto-print, loaded on first use (ImportError naming every place tried when it is nowhere)."""
    global _print
    with _print_lock:
        if _print is not None:
            return _print
        lib = _load("XCRYPTO_PRINT_LIBRARY", "libxcrypto-print", getattr(_paths, "PRINT_LIBRARY_NAME", None),
                    " (the package libxcrypto-print0)")
        lib.xcrypto_print_pdf.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_char_p,
                                          ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p),
                                          ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_void_p)]
        lib.xcrypto_print_pdf.restype = ctypes.c_int
        lib.xcrypto_print_free.argtypes = [ctypes.c_void_p]
        lib.xcrypto_print_free.restype = None
        _print = lib
        return lib


def print_pdf(cfe: Text, format: str = "a4", index: int = 0, logo: Optional[str] = None) -> bytes:
    """The printed copy of a signed CFE as a PDF's bytes: the CFE numbered `index` (0 the first)
    of `cfe` (a signed CFE or an envelope; str is encoded as UTF-8, bytes are taken as they are,
    in the encoding they declare), on `format` "a4" or "roll80", with the PNG file `logo` at the
    top. ArgumentError for another format or a negative index; XcryptoError saying why when the
    CFE cannot be printed. Needs libxcrypto-print (XCRYPTO_PRINT_LIBRARY, else beside the module,
    else where the loader finds it); thread-safe."""
    if format not in _PRINT_FORMATS:
        raise ArgumentError("format is a4 or roll80, not %r" % (format,))
    if index < 0:
        raise ArgumentError("index is 0 or more")
    data = cfe.encode("utf-8") if isinstance(cfe, str) else bytes(cfe)
    lib = _print_library()
    pdf = ctypes.c_void_p()
    size = ctypes.c_size_t()
    error = ctypes.c_void_p()
    status = lib.xcrypto_print_pdf(data, len(data), index, format.encode(), os.fsencode(logo) if logo else None,
                                   ctypes.byref(pdf), ctypes.byref(size), ctypes.byref(error))
    if status != 0:
        why = ctypes.string_at(error).decode("utf-8", "replace") if error.value else "the copy could not be drawn"
        lib.xcrypto_print_free(error)
        raise XcryptoError(why)
    try:
        return ctypes.string_at(pdf, size.value)
    finally:
        lib.xcrypto_print_free(pdf)


# --- The outbox ------------------------------------------------------------------------

_outbox: Optional[ctypes.CDLL] = None
_outbox_lock = threading.Lock()
# The outbox's C API version this module speaks: xcrypto_outbox.h's XCRYPTO_OUTBOX_ABI_MAJOR
# and _MINOR, which the build and the tests compare with these. A library of an older minor
# version serves it without the calls that came later (each says so).
_OUTBOX_ABI_MAJOR, _OUTBOX_ABI_MINOR = 1, 2
# A run's progress function as the library calls it: (user, JSON text, its length) -> non-zero to stop.
_Progress = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
_RUN_ONCE, _RUN_UNTIL_IDLE, _RUN_FOREVER = 0, 1, 2


def _outbox_library() -> ctypes.CDLL:
    """libxcrypto-outbox, loaded on first use (ImportError naming every place tried when it is nowhere)."""
    global _outbox
    with _outbox_lock:
        if _outbox is not None:
            return _outbox
        lib = _load("XCRYPTO_OUTBOX_LIBRARY", "libxcrypto-outbox", getattr(_paths, "OUTBOX_LIBRARY_NAME", None),
                    ", or install it (libxcrypto-outbox0)")
        if lib.xcrypto_outbox_abi_version() // 1000 != _OUTBOX_ABI_MAJOR:
            raise ImportError("libxcrypto-outbox speaks C API version %d; this module needs %d.x"
                              % (lib.xcrypto_outbox_abi_version(), _OUTBOX_ABI_MAJOR))
        lib.xcrypto_outbox_last_error.restype = ctypes.c_char_p
        lib.xcrypto_outbox_close.argtypes = [ctypes.c_void_p]
        lib.xcrypto_outbox_close.restype = None
        lib.xcrypto_outbox_open.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_void_p)]
        if lib.xcrypto_outbox_abi_version() % 1000 >= 1:
            lib.xcrypto_outbox_run_with.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, _Progress,
                                                    ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p),
                                                    ctypes.POINTER(ctypes.c_size_t)]
        _outbox = lib
        return lib


def _outbox_check(status: int) -> None:
    """Raises the exception of an outbox call's error status, with the outbox's message."""
    if status != _OK:
        message = _outbox_library().xcrypto_outbox_last_error().decode("utf-8", "replace") or strerror(status)
        raise _ERRORS.get(status, XcryptoError)(message, status)


def _outbox_result(function: Callable[..., int], *args: object) -> dict:
    """Calls an outbox function whose last two arguments receive a JSON text; gives it read."""
    out = ctypes.c_void_p()
    length = ctypes.c_size_t()
    _outbox_check(function(*args, ctypes.byref(out), ctypes.byref(length)))
    try:
        return json.loads(ctypes.string_at(out, length.value).decode("utf-8", "replace"))
    finally:
        _lib.xcrypto_free(out)


def _close_outbox(handle: ctypes.c_void_p) -> None:
    _outbox_library().xcrypto_outbox_close(handle)


class Outbox(_Owner):
    """The durable outbox over a store: "sqlite:PATH" (one file, made when
    missing) or a "postgresql://..." URL shared by workers on several
    machines; "" means $XCRYPTO_STORE, else sqlite:xcrypto-outbox.db in the
    working directory. The same calls as the tool's `xcrypto outbox`
    commands (docs/outbox.md); each gives DGI's and the store's word
    as a dict read from the library's JSON.

    With cert and password (as the tool's --cert) the outbox works that one
    issuer; otherwise the store's issuer table (set_issuer). The password is
    never written to the store.

        with xcrypto.Outbox("sqlite:outbox.db", "empresa.pem", password) as box:
            box.add_file("lote.xml")
            box.run()                       # until idle
            box.status()["issuers"]
            box.report("2026-12-22", ui_value="6.2345")

    Raises ArgumentError for an address that names no store, XcryptoError
    when the store cannot be opened, ContextError when the certificate
    cannot be opened, ImportError when libxcrypto-outbox is not found.
    Threads may share an Outbox (its calls take turns); close() (also
    through `with`) waits for the calls of other threads. It cannot be
    copied or pickled."""

    _handle = None
    _free = staticmethod(_close_outbox)
    _closed_message = "the outbox is closed"
    _copy_message = "an Outbox cannot be copied: open another one on the same store"
    _pickle_message = "an Outbox cannot be pickled: open one on the store where it is needed"

    def __init__(self, url: Text = "", cert: Optional[Text] = None, password: Optional[Text] = None) -> None:
        lib = _outbox_library()
        address = _bytes(url, "utf-8")
        handle = ctypes.c_void_p()
        _outbox_check(lib.xcrypto_outbox_open(address, len(address), ctypes.byref(handle)))
        self._adopt(handle)
        if cert is not None:
            try:
                self.use_certificate(cert, password if password is not None else b"")
            except BaseException:
                self.close()
                raise

    def __enter__(self) -> "Outbox":
        return self

    def close(self) -> None:
        """Closes the store connection once no other thread's call uses it; the Outbox cannot be used afterwards."""
        self._close()

    def use_certificate(self, cert: Text, password: Text) -> None:
        """Works the one issuer of the certificate (PEM, its PKCS#12 key file
        beside it; Latin-1 path and password). Raises ContextError when it
        cannot be opened, XcryptoError when it names no RUC."""
        texts = _texts(cert, password)
        with self._use() as h:
            _outbox_check(_outbox_library().xcrypto_outbox_use_certificate(h, *texts))

    def set_issuer(self, ruc: str, cert: Text, password_env: Optional[str] = None,
                   password_file: Optional[Text] = None) -> dict:
        """Records an issuer in the store's table: its RUC, its certificate
        and where its password is read from (exactly one of a variable's name
        and a file's path). Gives {"ruc", "certificate", "opened", "note"}.
        Raises ArgumentError for a RUC that is not 12 digits or not one
        password source, NotFoundError when the certificate cannot be read,
        ContextError when it cannot be opened with the password,
        XcryptoError when it is another RUC's."""
        texts = _texts(_bytes(ruc, "ascii"), _bytes(cert, "utf-8"), _bytes(password_env or "", "ascii"),
                       _bytes(password_file or "", "utf-8"))
        with self._use() as h:
            return _outbox_result(_outbox_library().xcrypto_outbox_set_issuer, h, *texts)

    def add_file(self, path: Text) -> dict:
        """Hands the signed CFEs of the file (one CFE or many) to the outbox.
        Gives {"added", "identical", "refused", "cfes": [{"source", "cfe",
        "verdict", "reason"}]}: a refusal is a verdict, not an exception.
        Raises NotFoundError when the file cannot be read, XcryptoError when
        the store failed (nothing was kept)."""
        texts = _texts(_bytes(path, "utf-8"))
        with self._use() as h:
            return _outbox_result(_outbox_library().xcrypto_outbox_add_file, h, *texts)

    def add(self, document: Union[bytes, bytearray, memoryview], name: str = "") -> dict:
        """Hands the signed CFEs of a document (its bytes) to the outbox; name
        labels the verdicts. Gives what add_file gives."""
        if not isinstance(document, (bytes, bytearray, memoryview)):
            raise TypeError("a document is bytes, not %s" % (type(document).__name__,))
        texts = _texts(_bytes(name, "utf-8"), bytes(document))
        with self._use() as h:
            return _outbox_result(_outbox_library().xcrypto_outbox_add_document, h, *texts)

    def run(self, until_idle: bool = True, jobs: int = 1, progress: Optional[Callable[[dict], object]] = None,
            forever: bool = False) -> dict:
        """Works the store until nothing is left but what needs the user
        (until_idle), or every step due now once; jobs envelopes at once (1
        to 64). Gives {"envelopes_built", "posts", "questions", "cfes_final",
        "put_off", "queued", "open", "problems", "stopped"}.

        progress, when given, is called after each step and each look at
        what is left with the counts so far ({"envelopes_built", "posts",
        "questions", "cfes_final", "put_off", "queued", "open"}), on any of
        the run's threads but one call at a time; a true value asks the run
        to stop: it ends the step in hand and gives its result with
        "stopped": True, and progress is not called again. An exception
        raised in progress stops the run the same way, and is raised from
        run() once the run has returned. progress must not call this
        Outbox's methods (they wait for the run). With forever the run does
        not end when idle: it waits for new CFEs, looking (and calling
        progress) every XCRYPTO_OUTBOX_POLL seconds, until progress stops it.

        Raises ArgumentError for jobs out of range, forever without progress
        or a bad XCRYPTO_OUTBOX_ setting, XcryptoError when the store failed,
        NotImplementedError when progress or forever is given and the
        library is older than C API 1.1."""
        jobs = _integer(jobs, "jobs", _INT_MAX)
        mode = _RUN_FOREVER if forever else _RUN_UNTIL_IDLE if until_idle else _RUN_ONCE
        lib = _outbox_library()
        if progress is None and not forever:
            with self._use() as h:
                return _outbox_result(lib.xcrypto_outbox_run, h, mode, jobs)
        if progress is not None and not callable(progress):
            raise TypeError("progress must be callable, not %s" % (type(progress).__name__,))
        if lib.xcrypto_outbox_abi_version() % 1000 < 1:
            raise NotImplementedError("libxcrypto-outbox speaks C API version %d.%d: a run with progress needs 1.1"
                                      % divmod(lib.xcrypto_outbox_abi_version(), 1000))
        raised: List[BaseException] = []

        def tell(_user: object, text: int, length: int) -> int:
            # Nothing may raise into the library: what progress raises waits for run()'s end.
            try:
                counts = json.loads(ctypes.string_at(text, length).decode("utf-8"))
                return 1 if progress(counts) else 0
            except BaseException as e:
                raised.append(e)
                return 1

        # The function object lives in this frame until the call returns.
        callback = _Progress(tell) if progress is not None else _Progress()
        with self._use() as h:
            try:
                result = _outbox_result(lib.xcrypto_outbox_run_with, h, mode, jobs, callback, None)
            except XcryptoError as e:
                if raised:
                    raise raised[0] from e
                raise
        if raised:
            raise raised[0]
        return result

    def status(self, ruc: str = "") -> dict:
        """What the outbox has and waits for, of one issuer (12 digits) or of
        every one: the tool's `outbox status --json`, read."""
        texts = _texts(_bytes(ruc, "ascii"))
        with self._use() as h:
            return _outbox_result(_outbox_library().xcrypto_outbox_status, h, *texts)

    def requeue(self, ruc: str = "") -> dict:
        """Puts the CFEs held by envelopes DGI rejected (BS), of one issuer
        (12 digits) or of every one, back in the queue once the cause is
        mended: the next run sends them in new envelopes with the same
        numbers. Gives {"requeued": count}. Raises ArgumentError for a RUC
        that is not 12 digits, XcryptoError when the store failed,
        NotImplementedError when the library is older than C API 1.1."""
        lib = _outbox_library()
        if lib.xcrypto_outbox_abi_version() % 1000 < 1:
            raise NotImplementedError("libxcrypto-outbox speaks C API version %d.%d: requeue needs 1.1"
                                      % divmod(lib.xcrypto_outbox_abi_version(), 1000))
        texts = _texts(_bytes(ruc, "ascii"))
        with self._use() as h:
            return _outbox_result(lib.xcrypto_outbox_requeue, h, *texts)

    def _needs(self, minor: int, what: str) -> object:
        """The outbox library, when it speaks C API 1.minor at least."""
        lib = _outbox_library()
        if lib.xcrypto_outbox_abi_version() % 1000 < minor:
            raise NotImplementedError("libxcrypto-outbox speaks C API version %d.%d: %s needs 1.%d"
                                      % (*divmod(lib.xcrypto_outbox_abi_version(), 1000), what, minor))
        return lib

    def add_cae(self, path: Text) -> dict:
        """Keeps the CAE (DGI's numbering authorisation) of the file in the
        store: its signature verified and, with the dgiCertificate setting,
        its signer DGI's. Gives {"added", "kept", "refused", "caes":
        [{"source", "cae", "verdict" ("added", "kept", "refused"), "reason",
        "signer_checked"}]}: a refusal (another issuer's, expired, an
        overlapping range, not DGI's) is a verdict, not an exception.
        Raises XcryptoError when the store failed, NotImplementedError when
        the library is older than C API 1.2."""
        lib = self._needs(2, "add_cae")
        texts = _texts(_bytes(path, "utf-8"))
        with self._use() as h:
            return _outbox_result(lib.xcrypto_outbox_cae_add, h, *texts)

    def issue(self, invoice: Union[dict, Text]) -> dict:
        """Issues one invoice (a dict as compose takes it, or its JSON): one
        without Nro numbered from the store's CAEs, composed, signed with
        the issuer's certificate and kept in the outbox with its number
        used, in one step; run() then sends it. Gives {"issued", "tipo",
        "serie", "nro", "security_code", "qr_url", "already", "cfe" (the
        signed CFE, UTF-8 XML), "errors"}: an invoice refused is a result
        ("issued": False, its number annulled with the reason). Raises
        ArgumentError when the invoice is no JSON of an invoice,
        XcryptoError when the store failed, NotImplementedError when the
        library is older than C API 1.2."""
        lib = self._needs(2, "issue")
        text = _invoice_text(invoice)
        with self._use() as h:
            return _outbox_result(lib.xcrypto_outbox_issue, h, *_texts(text))

    def caes(self, ruc: str = "") -> list:
        """The CAEs the store keeps, of one issuer (12 digits) or of every
        one, each {"ruc", "tipo", "serie", "na", "desde", "hasta", "fa",
        "fvd", "next", "used", "taken", "annulled", "left", "days_left",
        "expired", "warnings"}: the tool's `cae list --json`. Raises
        ArgumentError for a RUC that is not 12 digits, XcryptoError when the
        store failed, NotImplementedError when the library is older than C
        API 1.2."""
        lib = self._needs(2, "caes")
        texts = _texts(_bytes(ruc, "ascii"))
        with self._use() as h:
            return _outbox_result(lib.xcrypto_outbox_cae_list, h, *texts)["caes"]

    def report(self, date: str, ruc: str = "", ui_value: Optional[str] = None) -> dict:
        """Builds, signs and sends the daily report of date ("YYYY-MM-DD")
        and records DGI's answer, for one issuer or those the outbox works;
        ui_value is the UI's value in pesos on that day ("6.2345"). Gives
        {"reports": [{"ruc", "fecha", "secuencia", "state", "cfes",
        "id_receptor", "reasons", "detail", "ok"}]}. Raises ArgumentError for
        a bad date, RUC or UI value, NotFoundError when there is no issuer,
        XcryptoError when the store failed."""
        texts = _texts(_bytes(date, "ascii"), _bytes(ruc, "ascii"), _bytes(ui_value or "", "ascii"))
        with self._use() as h:
            return _outbox_result(_outbox_library().xcrypto_outbox_report, h, *texts)

    def receive(self, document: bytes, name: str = "", rejections: Sequence[str] = ()) -> dict:
        """Receives an envelope another company sent (EnvioCFE_entreEmpresas,
        its bytes) for the certificate of use_certificate: judged, kept with
        its CFEs and answered; rejections are commercial ones,
        "TYPE:SERIE:NRO=CODE" (E20 to E26). Gives {"id", "ruc_emisor",
        "idemisor", "received", "duplicate", "resumed", "schema_checked",
        "reasons", "cfes", "ack_sobre_name", "ack_sobre", "ack_cfe_name",
        "ack_cfe"}: both signed answers to write for the sender. Raises
        ArgumentError for a bad rejection, ContextError without a
        certificate, XcryptoError when the store failed,
        NotImplementedError when the library is older than C API 1.2."""
        lib = self._since_1_2("receive")
        texts = _texts(_bytes(name, "utf-8"), _bytes(document, "utf-8"), _bytes("\n".join(rejections), "ascii"))
        with self._use() as h:
            return _outbox_result(lib.xcrypto_outbox_receive, h, *texts)

    def received(self, sender: str = "", date: str = "") -> dict:
        """The CFEs received and kept, the newest first, of one sender (12
        digits) and one day of issue ("YYYY-MM-DD"), or of all: {"cfes":
        [{"rucEmisor", "tipo", "serie", "nro", "fecha", "moneda", "total",
        "state", "answer", "envelope", "receivedAt", "annulledAt"}]}."""
        lib = self._since_1_2("received")
        texts = _texts(_bytes(sender, "ascii"), _bytes(date, "ascii"))
        with self._use() as h:
            return _outbox_result(lib.xcrypto_outbox_received, h, *texts)

    @staticmethod
    def _since_1_2(call: str) -> ctypes.CDLL:
        lib = _outbox_library()
        if lib.xcrypto_outbox_abi_version() % 1000 < 2:
            raise NotImplementedError("libxcrypto-outbox speaks C API version %d.%d: %s needs 1.2"
                                      % (divmod(lib.xcrypto_outbox_abi_version(), 1000) + (call,)))
        return lib
