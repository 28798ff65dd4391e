"""The orvix_service pytest fixture, as a pytest user writes a test: no
import of orvixlib.testing needed for the fixture itself."""
import orvixlib
from orvixlib.testing import reply, reset


def test_the_fixture_answers_by_the_rules_it_is_given(orvix_service, capfd):
    orvix_service.answer([{"match": {"payload": "ping"}, "reply": reply("pong")},
                          {"match": {"payload": "drop"}, "reply": reset()}])
    library = orvixlib.Library()
    assert library.initialize(orvix_service.port)
    assert library.request("ping").data == b"pong"
    assert library.request("drop").result is orvixlib.Result.FAILED
    assert [e.ended for e in orvix_service.exchanges()] == ["answered", "answered", "reset"]
    assert "Sending request" in capfd.readouterr().out
