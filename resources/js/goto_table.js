if (window !== window.top && window.frameElement) return null;
location.hash = ARG;
return 'ok';
