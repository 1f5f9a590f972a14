const q = (s) => !!document.querySelector(s);
const text = ((document.body && document.body.innerText) || '').toLowerCase();
return {
  url: location.href,
  title: document.title,
  ready: document.readyState,
  hasSignIn: q('[data-testid="login-button"]') || q('button[data-analytics="login"]') ||
      text.includes('sign in') || text.includes('로그인'),
  hasRegister: q('[data-testid="register-button"]') || text.includes('register') || text.includes('회원가입'),
  hasWallet: q('[data-testid="wallet"]') || q('[data-testid="user-balance"]') ||
      q('[data-testid="balance-toggle"]') || q('[data-analytics="wallet"]'),
  hasBalance: q('[data-testid="user-balance"]') || q('.balance-toggle'),
  hasAvatar: q('[data-testid="user-menu"]') || q('[data-testid="account-menu"]'),
  hasCasino: q('[data-testid="header-casino-link"]'),
  cookieCount: document.cookie.split(';').filter((s) => s.trim().length > 0).length,
};
