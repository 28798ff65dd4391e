"""The orvixlib pytest fixtures, as a pytest user writes a test: no import
of orvixlib.testing needed for the fixtures themselves."""
import threading

import orvixlib
from orvixlib.testing import reply, reset


def test_the_fixture_answers_by_the_rules_it_is_given(orvix_service, capfd):
    orvix_service.answer([{"match": {"payload": "ping"}, "reply": reply("pong")},
                          {"match": {"payload": "drop"}, "reply": reset()}])
    library = orvixlib.Library()
    me = orvix_service.client_id
    assert library.initialize(orvix_service.port, client_id=me)
    assert library.request("ping", client_id=me).data == b"pong"
    assert library.request("drop", client_id=me).result is orvixlib.Result.FAILED
    assert [e.ended for e in orvix_service.exchanges()] == ["answered", "answered", "reset"]
    assert "Sending request" in capfd.readouterr().out


def test_scopes_of_one_session_answer_and_count_only_their_own_id(orvix_service, orvix_scope_factory):
    other = orvix_scope_factory()
    orvix_service.answer([{"match": {"payload": "balance"}, "reply": reply("12.50")}])
    other.answer([{"match": {"payload": "balance"}, "reply": reply("3.00")}])
    library = orvixlib.Library()
    results = {}

    def ask(scope):
        results[scope.client_id] = [library.request("balance", client_id=scope.client_id).text
                                    for _ in range(20)]

    threads = [threading.Thread(target=ask, args=(scope,)) for scope in (orvix_service, other)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results[orvix_service.client_id] == ["12.50"] * 20
    assert results[other.client_id] == ["3.00"] * 20
    orvix_service.assert_count(20, payload="balance")
    other.assert_count(0, payload="other")
