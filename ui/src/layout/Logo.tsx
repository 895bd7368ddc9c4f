import { useRef, useState } from 'react';

const animationMs = 1000;

/** The header's logo; `animate` swaps in the animated logo for a second unless it is already running. */
export function useLogoAnimation() {
  const [animating, setAnimating] = useState(false);
  const running = useRef(false);
  const animate = () => {
    if (running.current) return;
    running.current = true;
    setAnimating(true);
    setTimeout(() => {
      running.current = false;
      setAnimating(false);
    }, animationMs);
  };
  return { animating, animate };
}

export function Logo({ animating }: { animating: boolean }) {
  return (
    <img
      className="pointer-events-none h-16"
      src={animating ? 'logo-animated.png' : 'logo.png'}
      alt=""
      draggable={false}
    />
  );
}
