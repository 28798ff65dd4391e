"""The orvix_service pytest fixture, registered when pytest is installed:
a started orvixlib.testing.FakeService with no rules (the plain service's
answers) until the test gives it some with answer(rules), stopped after the
test."""
from typing import Iterator

import pytest

from .testing import FakeService


@pytest.fixture
def orvix_service() -> Iterator[FakeService]:
    service = FakeService([])
    service.start()
    try:
        yield service
    finally:
        service.stop()
