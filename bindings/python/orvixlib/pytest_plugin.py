"""The orvixlib pytest fixtures, registered when pytest is installed.

orvix_service gives each test a scope (orvixlib.testing.ServiceScope) on one
orvix-service shared by the whole session: its own client id, rules that
answer only that id, and only that id's exchanges, so tests may run in
parallel against the one port OrvixLib talks to in a process. Until a test
gives it rules, the plain service answers (the echo). orvix_scope_factory
makes more scopes in one test; orvix_service_session is the shared
FakeService itself.
"""
from typing import Callable, Iterator, List

import pytest

from .testing import FakeService, ServiceScope


@pytest.fixture(scope="session")
def orvix_service_session() -> Iterator[FakeService]:
    service = FakeService()
    service.start()
    try:
        yield service
    finally:
        service.stop()


@pytest.fixture
def orvix_service(orvix_service_session: FakeService) -> Iterator[ServiceScope]:
    with orvix_service_session.scope() as scope:
        yield scope


@pytest.fixture
def orvix_scope_factory(orvix_service_session: FakeService) -> Iterator[Callable[[], ServiceScope]]:
    made: List[ServiceScope] = []

    def make() -> ServiceScope:
        scope = orvix_service_session.scope()
        made.append(scope)
        return scope

    yield make
    for scope in made:
        scope.close()
