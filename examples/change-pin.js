// Changes the holder's user PIN, then back again, as the service's PIN form would twice.
// The PINs stand for what the holder types into the form: the demo card's PIN, a new one.
var currentPin = "12345678";
var newPin = "24681357";

var vexa = embedVexa();

function changePin(from, to, note) {
    vexa.oldpin = from;
    vexa.newpin = to;
    return callCard(vexa, "changePINCode", note);
}

mustSucceed("changing the PIN", changePin(currentPin, newPin, "to a new PIN"));
// Only a PIN that was changed is changed back: a second wrong old PIN would cost a try.
mustSucceed("changing the PIN back", changePin(newPin, currentPin, "back"));
