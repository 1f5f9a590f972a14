// Whether this frame shows the room's spots or wallet.
return !!document.getElementById('leftBetTextRoot') || !!document.querySelector('[data-testid=wallet-balance-value]');
