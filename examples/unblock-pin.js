// Unblocks the holder's PIN after too many wrong tries. The holder chooses the card, which
// must be one of the service's CA; then the CMS issues the card's SO PIN, with which the
// card takes the new PIN that the holder typed into the form.
var newPin = "13572468";

var vexa = embedVexa();
useSite(vexa);

// As a holder who forgot the PIN would: wrong PINs until the card has no try left.
vexa.oldpin = "00000000";
vexa.newpin = newPin;
for (var i = 0; i < 3; ++i) callCard(vexa, "changePINCode", "a wrong PIN");

var result = callCard(vexa, "unblockCardGetCert");
showCard(vexa);
mustSucceed("unblockCardGetCert", result);
result = callCard(vexa, "unblockCardCMS");
showField("error message", vexa.errorMessage);
mustSucceed("unblockCardCMS", result);

// The card takes the new PIN again.
vexa.oldpin = newPin;
mustSucceed("the new PIN", callCard(vexa, "changePINCode", "with the new PIN"));
