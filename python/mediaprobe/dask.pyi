# Signatures of mediaprobe.dask, for editors and type checkers.
from typing import Any, Dict, Optional

import dask.bag
import dask.dataframe

DEFAULT_PARTITION_SIZE: int
COLUMNS: Dict[str, Any]

def probe_bag(
    paths: Any,
    *,
    partition_size: int = ...,
    timeout: Optional[float] = None,
    jobs: int = 1,
) -> dask.bag.Bag: ...
def to_dataframe(bag: dask.bag.Bag) -> dask.dataframe.DataFrame: ...
def scan_catalog(
    catalog: Any,
    places: Any,
    *,
    client: Any = None,
    partition_size: int = ...,
    timeout: Optional[float] = None,
    prune: bool = False,
    reprobe: bool = False,
    wait: bool = False,
    files_from: Any = None,
) -> Dict[str, Any]: ...
