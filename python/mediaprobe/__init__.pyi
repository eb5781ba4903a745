# Signatures of the mediaprobe package, for editors and type checkers.
import os
from types import ModuleType
from typing import Any, Dict, Iterable, Iterator, Optional, Tuple, Union

PathArg = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

__version__: str
JSON_SCHEMA: int
dask: ModuleType

class ProbeError(OSError):
    @property
    def reason(self) -> str: ...

def probe(
    path: Any,
    *,
    timeout: Optional[float] = None,
    budget: Optional[int] = None,
    headers: Optional[Iterable[str]] = None,
    insecure: bool = False,
    connect_timeout: Optional[float] = None,
) -> Dict[str, Any]: ...
def probe_many(
    paths: Iterable[PathArg],
    *,
    jobs: Optional[int] = None,
    timeout: Optional[float] = None,
    budget: Optional[int] = None,
    headers: Optional[Iterable[str]] = None,
    insecure: bool = False,
    connect_timeout: Optional[float] = None,
) -> Records: ...
def list_objects(prefix: str) -> list: ...
def is_playable(path: PathArg) -> Tuple[str, int, str]: ...
def read_dvd(path: PathArg) -> Dict[str, Any]: ...
def lists() -> Dict[str, Any]: ...

from .catalog import Catalog as Catalog, CatalogBusy as CatalogBusy

class Records(Iterator[Dict[str, Any]]):
    def __init__(
        self,
        paths: Iterable[PathArg],
        *,
        jobs: Optional[int] = None,
        timeout: Optional[float] = None,
        **remote: Any,
    ) -> None: ...
    def __iter__(self) -> Records: ...
    def __next__(self) -> Dict[str, Any]: ...
    def __enter__(self) -> Records: ...
    def __exit__(self, *exc: Any) -> None: ...
    def close(self) -> None: ...
